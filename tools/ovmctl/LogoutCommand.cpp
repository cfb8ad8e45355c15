// logout: forgets the session kept for the next run. The manager offers no
// request that ends a session: it ends one that has been idle for its limit.
#include <iostream>

#include "Command.h"
#include "Output.h"
#include "SessionCache.h"

namespace json = boost::json;

namespace ovmctl {
namespace {

// Works on the local cache alone and does not call Connect, so it needs no manager to answer.
int Logout(Context& ctx, const Args&) {
  const GlobalOptions& options = ctx.options();
  if (options.sim) return ctx.Usage("the embedded simulator keeps no session between runs");
  if (options.host.empty()) return ctx.Usage("no manager given: use --host HOST (or OVM_HOST)");
  // The host and user pick the session, so they must be the ones the earlier run was given.
  SessionCache cache(options.host, options.user);
  bool forgotten = false;
  std::string why;
  // The return value tells whether the cache could be handled, and forgotten whether a session was
  // there. Finding none is no failure: it goes on to Done with "forgotten" false and "ok" true.
  if (!cache.Forget(forgotten, why)) {
    std::cerr << "ovmctl: cannot forget the session of " << Shown(options.user) << " at "
              << Shown(options.host) << ": " << Shown(why) << "\n";
    return kRefused;
  }
  // Built raw and handed to Done, unlike the error text above, which is written directly and so
  // passes each part through Shown.
  const std::string whose = options.user + " at " + options.host;
  return ctx.Done(
      forgotten ? "Forgot the session of " + whose +
                      "; the manager ends it once it has been idle long enough."
                : "No session of " + whose + " was kept.",
      json::object{
          {"host", options.host}, {"user", options.user}, {"forgotten", forgotten}, {"ok", true}});
}

}  // namespace

// No verb is set: the noun alone names the command.
void AddLogoutCommand(std::vector<Command>& commands) {
  Command c;
  c.noun = "logout";
  c.summary = "forget the session kept for the next run with this manager and user";
  c.notes =
      "Each run keeps its session's cookies (never the password) in $XDG_CACHE_HOME/ovmctl,\n"
      "or ~/.cache/ovmctl, one file per manager and user, readable by the user alone; the next\n"
      "run uses that session again while the manager accepts it, and logs in anew when it does\n"
      "not. The manager has no request that ends a session: it ends one that has been idle\n"
      "for its limit. --no-session-cache keeps none.";
  c.run = Logout;
  commands.push_back(c);
}

}  // namespace ovmctl
