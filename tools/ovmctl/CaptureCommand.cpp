// capture: the manager's whole inventory as a seed that ovmsim loads, one
// GET of each type's list through the library; with --anonymize every
// string of the site replaced but those of a short list of members that
// carry no site data (kinds, states, versions), the same text always by the
// same replacement within one capture, so that every reference still names
// its object; ids stay. Members whose names look like a credential's are
// never written.
#include <OracleVMSDKWrapper/Redaction.h>
#include <OracleVMSDKWrapper/ovmsim/Inventory.h>
#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <vector>

#include "Command.h"
#include "Output.h"

using namespace OracleVMSDKWrapper;
namespace json = boost::json;

namespace ovmctl {
namespace {

const std::string kModelPrefix = "com.oracle.ovm.mgr.ws.model.";
// The address anonymized links name: one that never resolves.
const std::string kAnonymousRoot = "https://ovm-manager.invalid:7002";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// The words of a member's name: "sshKey", "ssh_key" and "SSHKey" are
// "ssh", "key".
std::vector<std::string> Words(const std::string& key) {
  std::vector<std::string> words(1);
  const auto at = [&](size_t i) { return static_cast<unsigned char>(key[i]); };
  for (size_t i = 0; i < key.size(); ++i) {
    const unsigned char c = at(i);
    const bool upper = std::isupper(c) != 0;
    const bool afterLower = i > 0 && std::islower(at(i - 1)) != 0;
    // The last capital of a run of them starts the next word: "HMACKey".
    const bool endsCapitals =
        i > 0 && std::isupper(at(i - 1)) != 0 && i + 1 < key.size() && std::islower(at(i + 1)) != 0;
    if (!std::isalnum(c) || (upper && (afterLower || endsCapitals))) {
      if (!words.back().empty()) words.emplace_back();
      if (!std::isalnum(c)) continue;
    }
    words.back() += static_cast<char>(std::tolower(c));
  }
  if (words.back().empty()) words.pop_back();
  return words;
}

// A member whose name looks like a credential's, by a rule on the name (not
// a list of today's names): it holds one of the parts below anywhere in any
// case ("adminPass", "PASSPHRASE", "x_pwd"), or one of its words is a key,
// a PIN, a one-time or pre-shared key, a MAC or signature of a message, or
// an authentication or authorization ("apiKey", "rootPw", "psk", "otp",
// "hmac", "signature", "authorization"). A name whose last word says what
// kind of thing the secret is ("authType", "keyMode") holds no secret.
bool MaySecret(const std::string& key) {
  const std::vector<std::string> words = Words(key);
  if (words.size() > 1) {
    for (const char* kind : {"type", "kind", "mode", "method", "scheme"}) {
      if (words.back() == kind) return false;
    }
  }
  const std::string lower = Lower(key);
  for (const char* part : {"pass", "pwd", "secret", "credential", "token", "cookie", "privatekey",
                           "apikey", "sshkey", "authstring"}) {
    if (Contains(lower, part)) return true;
  }
  for (const std::string& word : words) {
    for (const char* secret : {"key", "keys", "pin", "pw", "psk", "otp", "hmac", "sig", "nonce",
                               "auth", "authn", "authz"}) {
      if (word == secret) return true;
    }
    for (const char* stem : {"authent", "authoriz", "authoris", "signat"}) {
      if (word.rfind(stem, 0) == 0) return true;
    }
  }
  return false;
}

// The string members that carry no site data: kinds, states, modes,
// policies and software versions. Every other string --anonymize meets is
// replaced.
bool CarriesNoSiteData(const std::string& key) {
  // clang-format off
  static const char* const kKept[] = {
      "type", "diskType", "diskWriteMode", "fileServerType", "fileSystemType", "jobRunState",
      "jobSummaryState", "managerRunState", "serverRunState", "vmRunState", "vmDomainType",
      "vmMouseType", "vmStartPolicy", "restartActionOnCrash", "restartActionOnPowerOff",
      "restartActionOnRestart", "processorType", "osType", "keymapName", "cloneType", "bootOrder",
      "roles", "serverRoles", "managerVersion", "ovmVersion", "version"};
  // clang-format on
  for (const char* kept : kKept) {
    if (key == kept) return true;
  }
  return false;
}

void DropSecrets(json::value& node) {
  if (json::array* list = node.if_array()) {
    for (json::value& element : *list) DropSecrets(element);
  } else if (json::object* members = node.if_object()) {
    for (auto it = members->begin(); it != members->end();) {
      if (MaySecret(std::string(it->key()))) {
        it = members->erase(it);
      } else {
        DropSecrets(it->value());
        ++it;
      }
    }
  }
}

// A capture is a file that travels: a password, a Basic string or a
// session cookie written into a name or a description goes as kMask, as in
// every other text ovmctl writes, anonymized or not.
void HideSecretTexts(json::value& node) {
  if (json::array* list = node.if_array()) {
    for (json::value& element : *list) HideSecretTexts(element);
  } else if (json::object* members = node.if_object()) {
    for (auto& member : *members) HideSecretTexts(member.value());
  } else if (json::string* text = node.if_string()) {
    const std::string raw(text->data(), text->size());
    const std::string hidden = Redaction::Apply(raw);
    if (hidden != raw) *text = hidden;
  }
}

// Eight pairs of hex digits split by ':', in any case.
bool IsWwn(const std::string& text) {
  if (text.size() != 23) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (i % 3 == 2 ? c != ':' : std::isxdigit(c) == 0) return false;
  }
  return true;
}

// Six pairs of hex digits split by ':' or '-', in any case.
bool IsMac(const std::string& text) {
  if (text.size() != 17) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (i % 3 == 2 ? (c != ':' && c != '-') : std::isxdigit(c) == 0) return false;
  }
  return true;
}

bool IsAddress(const std::string& text) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, text.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

// The replacements of one capture, handed out in the order first met.
class Anonymizer {
 public:
  // A document of the type's list, in place.
  void Document(const std::string& type, json::value& document) { Walk(type, "", document); }

 private:
  std::map<std::string, std::string> names_, descriptions_, macs_, wwns_, addresses_, hosts_,
      others_;
  std::map<std::string, int> perType_;

  static std::string From(std::map<std::string, std::string>& table, const std::string& key,
                          const std::function<std::string(size_t)>& make) {
    auto found = table.find(key);
    if (found == table.end()) found = table.emplace(key, make(table.size() + 1)).first;
    return found->second;
  }

  std::string Name(const std::string& type, const std::string& name) {
    return From(names_, type + "\n" + name,
                [&](size_t) { return Lower(type) + "-" + std::to_string(++perType_[type]); });
  }
  std::string Description(const std::string& text) {
    if (text.empty()) return text;
    return From(descriptions_, text, [](size_t n) { return "description " + std::to_string(n); });
  }
  // A MAC of the locally administered range; the same address in any case
  // or separator is one address.
  std::string Mac(const std::string& mac) {
    std::string key = Lower(mac);
    for (char& c : key) {
      if (c == '-') c = ':';
    }
    return From(macs_, key, [](size_t n) {
      char text[18];
      std::snprintf(text, sizeof text, "02:00:00:%02x:%02x:%02x",
                    static_cast<unsigned>((n >> 16) & 0xff), static_cast<unsigned>((n >> 8) & 0xff),
                    static_cast<unsigned>(n & 0xff));
      return std::string(text);
    });
  }
  // A WWN of a made-up vendor: the same form, no site's own.
  std::string Wwn(const std::string& wwn) {
    return From(wwns_, Lower(wwn), [](size_t n) {
      char text[24];
      std::snprintf(text, sizeof text, "50:00:00:00:00:%02x:%02x:%02x",
                    static_cast<unsigned>((n >> 16) & 0xff), static_cast<unsigned>((n >> 8) & 0xff),
                    static_cast<unsigned>(n & 0xff));
      return std::string(text);
    });
  }
  // From 198.18.0.0/15, the range set aside for tests: no site's own.
  std::string Address(const std::string& address) {
    return From(addresses_, Lower(address), [](size_t n) {
      return "198." + std::to_string(18 + ((n >> 16) & 1)) + "." + std::to_string((n >> 8) & 0xff) +
             "." + std::to_string(n & 0xff);
    });
  }
  std::string Host(const std::string& host) {
    if (host.empty()) return host;
    if (IsAddress(host)) return Address(host);
    return From(hosts_, Lower(host),
                [](size_t n) { return "host-" + std::to_string(n) + ".invalid"; });
  }
  // A path: "HOST:/export" keeps its form with another host and path.
  std::string Path(const std::string& path) {
    const std::string replaced = Other("path", path);
    const size_t colon = path.find(":/");
    if (colon == std::string::npos || colon == 0 || path.find('/') < colon) {
      return (path[0] == '/' ? "/" : "") + replaced;
    }
    return Host(path.substr(0, colon)) + ":/" + replaced;
  }
  // Any other text: the member's name and a number.
  std::string Other(const std::string& key, const std::string& text) {
    return From(others_, key + "\n" + text,
                [&](size_t) { return key + "-" + std::to_string(++perType_["\n" + key]); });
  }
  static std::string Link(const std::string& uri) {
    const size_t scheme = uri.find("://");
    const size_t path = scheme == std::string::npos ? std::string::npos : uri.find('/', scheme + 3);
    return path == std::string::npos ? uri : kAnonymousRoot + uri.substr(path);
  }

  std::string Text(const std::string& type, const std::string& key, const std::string& text) {
    if (key == "uri") return Link(text);
    if (text.empty() || CarriesNoSiteData(key)) return text;
    if (IsMac(text)) return Mac(text);
    // Eight hex pairs split by ':' read as an IPv6 address too.
    if (IsWwn(text)) return Wwn(text);
    if (IsAddress(text)) return Address(text);
    // Other names of an object, the same replacement where they are equal.
    for (const char* alias : {"name", "userFriendlyName", "displayName", "importFileName"}) {
      if (key == alias) return Name(type, text);
    }
    if (key == "description") return Description(text);
    const std::string lower = Lower(key);
    if (Contains(lower, "host")) return Host(text);
    if (Contains(lower, "path")) return Path(text);
    return Other(key, text);
  }

  // type: the type of the object whose members these are; key: the member
  // that holds node.
  void Walk(const std::string& type, const std::string& key, json::value& node) {
    if (json::array* list = node.if_array()) {
      for (json::value& element : *list) Walk(type, key, element);
      return;
    }
    if (json::string* text = node.if_string()) {
      node = Text(type, key, std::string(*text));
      return;
    }
    json::object* members = node.if_object();
    if (members == nullptr) return;
    const json::value* modelType = members->if_contains("type");
    const bool isRef = modelType != nullptr && modelType->is_string() &&
                       modelType->get_string().starts_with(kModelPrefix) &&
                       members->contains("value");
    const std::string own =
        isRef ? std::string(modelType->get_string().subview(kModelPrefix.size())) : type;
    for (auto& member : *members) {
      const std::string name(member.key());
      if (isRef && (name == "type" || name == "value")) continue;  // ids stay
      if (name == "userData") {
        member.value() = json::array();  // free text of the site's own
        continue;
      }
      Walk(own, name, member.value());
    }
  }
};

// The types a seed holds, the manager's record first; jobs are history and
// stay behind.
std::vector<std::string> CapturedTypes() {
  std::vector<std::string> types = {"Manager"};
  for (const std::string& type : ovmsim::InventoryTypes()) {
    if (type != "Job") types.push_back(type);
  }
  return types;
}

int Capture(Context& ctx, const Args& args) {
  if (const int failed = ctx.Connect()) return failed;
  const bool anonymize = args.Has("--anonymize");
  Anonymizer anonymizer;
  json::object seed;
  for (const std::string& type : CapturedTypes()) {
    std::string text;
    if (!ctx.facade().GetTypeListJSON(type, text)) {
      return ctx.ListFailed("the manager's " + type + " objects");
    }
    boost::system::error_code error;
    json::value list = json::parse(text, error);
    if (error || !list.is_array()) {
      return ctx.Failed("the manager's " + type + " list is not a JSON list",
                        "run ovmctl -v capture and look at the answer in the log");
    }
    for (json::value& document : list.get_array()) {
      // An element that is no object still goes through both: what it holds is the site's.
      if (document.is_object()) document.get_object().erase("managerTime");  // time of the read
      DropSecrets(document);
      HideSecretTexts(document);
      if (anonymize) anonymizer.Document(type, document);
    }
    if (!list.get_array().empty()) seed[type] = std::move(list);
  }
  const std::string text = json::serialize(seed);
  // What ovmsim --seed would say about it, before the user finds out.
  ovmsim::Inventory check;
  std::string fault;
  if (!check.LoadSeed(text, &fault)) {
    std::cerr << "ovmctl: Warning: ovmsim will not load this capture: " << Shown(fault) << "\n";
  }
  std::cout << text << "\n";
  return std::cout.good() ? kOk : kRefused;
}

}  // namespace

void AddCaptureCommand(std::vector<Command>& commands) {
  Command c;
  c.noun = "capture";
  c.summary = "write the manager's whole inventory as a seed for ovmsim --seed";
  c.options.push_back(
      Flag("--anonymize",
           "replace every text of the site (names, addresses, paths, serial numbers...); ids, "
           "kinds, states and versions stay"));
  c.notes =
      "Reads every object of each type the simulator serves (one request per type) and writes\n"
      "them to standard output as one JSON document: ovmctl capture > site.json, then\n"
      "ovmsim --seed site.json serves a copy of the site. Jobs are left out. A member whose\n"
      "name looks like a credential's (pass, pwd, secret, token, credential, cookie, or a\n"
      "word key, pin, pw, psk, otp, hmac, sig, signature, auth, authentication or\n"
      "authorization: adminPass, apiKey, rootPw, authString) is never written; a last word\n"
      "type, kind, mode, method or scheme (authType) names no secret. With\n"
      "--anonymize every text is replaced but those of members that carry no site data\n"
      "(kinds, states, modes, policies, versions); the same text always gets the same\n"
      "replacement within one capture, so references keep naming their objects; ids are kept.";
  c.run = Capture;
  c.noQuiet = "capture writes one JSON document, no ids";
  commands.push_back(c);
}

}  // namespace ovmctl
