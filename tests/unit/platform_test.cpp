// The hosting agent's facilities: formatting, compares, encoders, settings,
// the debug log and its sinks.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DebugLog.h"
#include "FileUtil.h"
#include "LogCapture.h"
#include "Redaction.h"
#include "SettingsStore.h"
#include "Sleep.h"
#include "StringUtil.h"
#include "TempFiles.h"
#include "gtest/gtest.h"

// Runs the file, string, redaction, sleep, settings and log helpers against the real file system,
// environment and threads. Much of what they use belongs to the whole process: the umask,
// OVM_SETTINGS_FILE, the setting overrides, the secrets held for redaction, and the log's file,
// threshold and sinks. Fixtures and scoped objects put these back, because a later test would
// otherwise run with them. Steps that give a file to another user run only as root. The log's own
// environment variables are tested in a child process, which a static initializer near the end
// takes over before main.
extern char** environ;

namespace {

using ovmtest::LogCapture;
using Kind = DebugLog::Kind;

using ovmtest::TempFile;

// ------------------------------------------------------------------ FileUtil

// The file rule: a small regular file, read at once; anything else refused
// at once with its path named, never blocking and never read past the limit.
TEST(FileUtil, OnlyASmallRegularFileIsReadAndEveryRefusalNamesThePath) {
  TempFile small, fifo, huge, link;
  small.Write("0123456789");
  // mkfifo and symlink fail on a name that exists, so the file made under each name has to go
  // first.
  std::remove(fifo.path().c_str());
  ASSERT_EQ(mkfifo(fifo.path().c_str(), 0600), 0);
  // Two gigabytes that take no room: the size alone refuses it.
  ASSERT_EQ(truncate(huge.path().c_str(), 2LL * 1024 * 1024 * 1024), 0);
  std::remove(link.path().c_str());
  ASSERT_EQ(symlink(small.path().c_str(), link.path().c_str()), 0);
  // The limit is inclusive: the 10 bytes of the small file are read with a limit of 10 and refused
  // with 9. The limit for documents, 268435456 bytes, is 256 MiB.
  const struct {
    std::string path;
    size_t limit;
    std::string says;  // "" when read
  } cases[] = {
      {small.path(), 10, ""},
      {link.path(), 10, ""},  // the caller's own link is followed
      {small.path(), 9, " is larger than 9 bytes"},
      {fifo.path(), 10, " is not a regular file"},
      {"/dev/zero", 10, " is not a regular file"},
      {"/dev/tty", 10, ""},  // refused as a device or not openable: never read
      {huge.path(), FileUtil::kDocumentLimit, " is larger than 268435456 bytes"},
      {small.path() + ".absent", 10, " cannot be opened: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string content, reason;
    const bool read = FileUtil::ReadRegularFile(c.path, c.limit, content, reason);
    std::string checkReason;
    // The check without reading has to give the same verdict and reason as the read, or a caller
    // that checks first would be told something else later.
    EXPECT_EQ(FileUtil::CheckRegularFile(c.path, c.limit, checkReason), read);
    // The reason depends on where the test runs: without a controlling terminal the open fails,
    // with one the path is a device. So only the refusal and the path at the front of the reason
    // are fixed.
    if (c.path == "/dev/tty") {
      EXPECT_FALSE(read);
      EXPECT_EQ(reason.rfind("/dev/tty ", 0), 0u) << reason;
      continue;
    }
    EXPECT_EQ(read, c.says.empty()) << reason;
    // A refusal leaves the content empty, even where the file held something.
    EXPECT_EQ(content, read ? "0123456789" : "");
    EXPECT_EQ(reason, read ? "" : c.path + c.says);
    EXPECT_EQ(checkReason, reason);
  }
}

// A link another user planted (in /tmp, say) is not followed: it could lead
// to any file the reader may read. Needs root to give the link away.
TEST(FileUtil, ALinkOwnedByAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a link to another user";
  TempFile target, link;
  target.Write("secret");
  std::remove(link.path().c_str());
  ASSERT_EQ(symlink(target.path().c_str(), link.path().c_str()), 0);
  // lchown changes the owner of the link itself. chown would follow it and give away the target,
  // and the link would still be the user's own.
  ASSERT_EQ(lchown(link.path().c_str(), 65534, 65534), 0);
  std::string content, reason;
  EXPECT_FALSE(FileUtil::ReadRegularFile(link.path(), 100, content, reason));
  EXPECT_EQ(reason, link.path() + " is a symbolic link owned by another user");
  EXPECT_EQ(content, "");
}

// The write rule: the whole content with exactly the mode asked for, or a
// refusal naming the path with the target and the folder left as they were.
// A link planted at the target is refused, never followed; another user's
// file is refused, never kept theirs.
TEST(FileUtil, AFileIsWrittenWholeOrNotAtAllAndNeverThroughALink) {
  const std::string folder = ovmtest::MakeTempFolder("ovmwrite");
  const std::string precious = folder + "/precious";
  const std::string target = folder + "/target";
  // The umask trims the mode of a file made by ofstream, so chmod sets 0666 explicitly. That
  // differs from the 0600 asked for later, which makes a mode that was not mended visible.
  const auto plant = [&](const std::string& content) {
    std::ofstream(target) << content;
    return chmod(target.c_str(), 0666) == 0;
  };
  const struct {
    const char* name;
    std::function<bool()> setup;
    unsigned mode;
    std::string says;  // "" when written
    bool needsRoot;
  } cases[] = {
      {"a new file", [] { return true; }, 0600, "", false},
      {"a certificate under umask 077", [] { return true; }, 0644, "", false},
      {"the user's own file, its mode mended", [&] { return plant("old"); }, 0600, "", false},
      {"a link to the user's file", [&] { return symlink(precious.c_str(), target.c_str()) == 0; },
       0600, " is a symbolic link", false},
      {"a dangling link",
       [&] { return symlink((folder + "/nowhere").c_str(), target.c_str()) == 0; }, 0600,
       " is a symbolic link", false},
      {"a FIFO", [&] { return mkfifo(target.c_str(), 0600) == 0; }, 0600, " is not a regular file",
       false},
      {"a folder", [&] { return mkdir(target.c_str(), 0700) == 0; }, 0600, " is not a regular file",
       false},
      {"another user's file made in advance",
       [&] { return plant("theirs") && chown(target.c_str(), 65534, 65534) == 0; }, 0600,
       " belongs to another user", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without root the chown in this row's setup would fail, so the row is passed over and the
    // others still run.
    if (c.needsRoot && geteuid() != 0) continue;
    // Clears whatever the last row left, be it a file, a link, a FIFO or a folder. remove_all does
    // not follow a link, and the precious file is written anew for each row, so damage in one row
    // cannot hide in the next.
    std::filesystem::remove_all(target);
    std::ofstream(precious) << "precious";
    ASSERT_TRUE(c.setup());
    // With umask 077 a file created as 0644 would end up as 0600, so the certificate row passes
    // only if the mode is set apart from creation. The old mask is put back straight after the
    // call, because it holds for the whole process.
    const mode_t old = umask(077);
    std::string reason;
    const bool written = FileUtil::WriteFileAtomically(target, "new content", c.mode, reason);
    umask(old);
    EXPECT_EQ(written, c.says.empty()) << reason;
    EXPECT_EQ(reason, written ? "" : target + c.says);
    std::string content, why;
    FileUtil::ReadRegularFile(precious, 100, content, why);
    // Checked after refusals too: a write that followed the planted link would have changed this
    // file.
    EXPECT_EQ(content, "precious");
    struct stat info {};
    // lstat looks at the name itself. stat would follow a link, and would fail on the dangling
    // one, which must still be there after the refusal.
    ASSERT_EQ(lstat(target.c_str(), &info), 0);
    if (written) {
      EXPECT_TRUE(S_ISREG(info.st_mode));
      // The mask 07777 takes in the setuid, setgid and sticky bits, so none of them may be left
      // over on the new file.
      EXPECT_EQ(info.st_mode & 07777, c.mode);
      EXPECT_EQ(info.st_uid, geteuid());
      ASSERT_TRUE(FileUtil::ReadRegularFile(target, 100, content, why)) << why;
      EXPECT_EQ(content, "new content");
    }
    // Nothing but the target and the precious file: no temporary left.
    size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      (void)entry;
      ++entries;
    }
    EXPECT_EQ(entries, 2u);
  }
  // A folder that cannot be written in: refused, the path named.
  std::string reason;
  EXPECT_FALSE(FileUtil::WriteFileAtomically(folder + "/absent/x", "y", 0600, reason));
  EXPECT_EQ(reason, "cannot write " + folder + "/absent/x: No such file or directory");
  std::filesystem::remove_all(folder);
}

// The private-path rule on a small tree: every part that anyone but the
// user or root could change, on the way or at the end, is named. The uid
// handed out needs root; as another user only the rows of modes run.
TEST(FileUtil, APrivatePathIsTheUsersAloneFromTheRootDown) {
  const std::string root = ovmtest::MakeTempFolder("private");
  ASSERT_FALSE(root.empty());
  // The umask can take bits from the mode given to mkdir. The chmod afterwards makes sure that the
  // folder really has 0770, 0707 or 01777.
  const auto folder = [&](const std::string& name, mode_t mode) {
    const std::string path = root + "/" + name;
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    return path;
  };
  const auto file = [&](const std::string& path) {
    std::ofstream(path) << "x";
    EXPECT_EQ(chmod(path.c_str(), 0600), 0);
    return path;
  };
  const std::string mine = folder("mine", 0700);
  const std::string ownFile = file(mine + "/record");
  const std::string groupWritable = folder("group", 0770);
  // This folder is private by its own mode; the fault lies in its parent. Whoever can write in the
  // parent can rename this folder and put another in its place, so the check has to look at the
  // whole way down.
  const std::string deep = groupWritable + "/inner";
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  const std::string otherWritable = folder("others", 0707);
  // In a sticky folder an entry can be renamed or removed only by its owner, the folder's owner or
  // root. That is why the user's own folder below it passes, while the sticky folder as the end of
  // the path is refused: others may still create entries in it.
  const std::string sticky = folder("sticky", 01777);
  const std::string underSticky = sticky + "/mine";
  ASSERT_EQ(mkdir(underSticky.c_str(), 0700), 0);
  const std::string twoLinks = file(mine + "/twice");
  // A second hard link is another name for the same file, and a check of this path says nothing
  // about the folders around that other name. Hence the count of 2 is refused.
  ASSERT_EQ(link(twoLinks.c_str(), (mine + "/twice-again").c_str()), 0);
  const std::string goodLink = mine + "/good-link";
  ASSERT_EQ(symlink(ownFile.c_str(), goodLink.c_str()), 0);
  // The link stands in a private folder but leads below the group-writable one. The row for it
  // expects that folder to be named, so the way to the target is checked as well as the way to the
  // link.
  const std::string linkOut = mine + "/link-out";
  ASSERT_EQ(symlink(deep.c_str(), linkOut.c_str()), 0);

  struct Case {
    std::string path;
    std::string says;  // "" when private
  };
  std::vector<Case> cases = {
      {mine, ""},
      {ownFile, ""},
      {underSticky, ""},  // a sticky folder holding the user's own folder
      {goodLink, ""},
      {groupWritable, groupWritable + " is writable by its group (mode 0770)"},
      {deep, groupWritable + " is writable by its group (mode 0770)"},
      {otherWritable, otherWritable + " is writable by others (mode 0707)"},
      {sticky, sticky + " is writable by others (mode 1777)"},  // nothing below it
      {twoLinks, "it has 2 links"},
      {linkOut, groupWritable + " is writable by its group (mode 0770)"},
      {mine + "/absent", "it cannot be resolved: No such file or directory"},
      {"", ""},
  };
  // These rows give parts of the tree to user id 4242. The folder "below" still belongs to root
  // and is refused for its parent; the last link is refused for its own owner although it leads to
  // a good file. Its lchown keeps that file's owner unchanged.
  if (geteuid() == 0) {
    const std::string theirs = folder("theirs", 0700);
    ASSERT_EQ(mkdir((theirs + "/below").c_str(), 0700), 0);
    const std::string theirFile = file(mine + "/their-file");
    const std::string theirUnderSticky = sticky + "/theirs";
    ASSERT_EQ(mkdir(theirUnderSticky.c_str(), 0700), 0);
    const std::string theirLink = mine + "/their-link";
    ASSERT_EQ(symlink(ownFile.c_str(), theirLink.c_str()), 0);
    ASSERT_EQ(chown(theirs.c_str(), 4242, 4242), 0);
    ASSERT_EQ(chown(theirFile.c_str(), 4242, 4242), 0);
    ASSERT_EQ(chown(theirUnderSticky.c_str(), 4242, 4242), 0);
    ASSERT_EQ(lchown(theirLink.c_str(), 4242, 4242), 0);
    cases.push_back({theirs + "/below", theirs + " belongs to user id 4242"});
    cases.push_back({theirFile, theirFile + " belongs to user id 4242"});
    cases.push_back({theirUnderSticky, theirUnderSticky + " belongs to user id 4242"});
    cases.push_back({theirLink, theirLink + " is a symbolic link owned by user id 4242"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string reason;
    const bool ok = FileUtil::CheckPrivatePath(c.path, reason);
    // This row has no text to expect, which elsewhere means private. The branch turns it into a
    // refusal and leaves the wording open.
    if (c.path.empty()) {
      EXPECT_FALSE(ok);
      continue;
    }
    EXPECT_EQ(ok, c.says.empty()) << reason;
    if (!c.says.empty()) {
      // The reason names the path asked about and then the part at fault, which can be a folder
      // further up: for "inner" it ends with the group folder and its mode 0770.
      EXPECT_EQ(reason, c.path + " is refused: " + c.says);
    }
  }
  std::filesystem::remove_all(root);
}

// ---------------------------------------------------------------- StringUtil

TEST(StringUtilFormat, BothFormsHoldTheWholeTextAtAnyLength) {
  // The sizes run from empty to a million bytes, so a buffer of fixed size would show up. The text
  // is a little longer than the piece: 0 gives "<:0>", and 255 gives 255 + 6 = 261 bytes.
  for (size_t length : {0u, 1u, 255u, 256u, 1023u, 1024u, 4096u, 65537u, 1000000u}) {
    SCOPED_TRACE(length);
    std::string piece(length, 'x');
    std::string expected = "<" + piece + ":" + std::to_string(length) + ">";

    // The old content must be gone afterwards, as Format replaces the string and does not append.
    // The number returned is the length without a terminating null, as with snprintf.
    std::string out = "left over from before";
    int written = StringUtil::Format(out, "<%s:%zu>", piece.c_str(), length);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(written, static_cast<int>(expected.size()));
    EXPECT_EQ(StringUtil::Format("<%s:%zu>", piece.c_str(), length), expected);
  }
}

TEST(StringUtilFindString, Cases) {
  // "aab" with "ab" makes the search start again after a partial match at offset 0 and find offset
  // 1. An empty part matches at the start, and a null on either side gives null instead of a
  // crash.
  struct Case {
    const char* text;
    const char* part;
    bool ignoreCase;
    int at;  // offset of the match, -1 for none
  } cases[] = {
      {"nfs:server:/export", "NFS", true, 0},
      {"nfs:server:/export", "NFS", false, -1},
      {"fileserver NfS", "nfs", true, 11},
      {"abc", "abc", false, 0},
      {"abc", "abcd", true, -1},
      {"aab", "ab", true, 1},
      {"abc", "", true, 0},
      {"", "a", true, -1},
      {"\xC3\xA9t\xC3\xA9", "\xC3\x89", true, -1},  // only ASCII letters fold
      {nullptr, "a", true, -1},
      {"a", nullptr, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + (c.part ? c.part : "(null)"));
    const char* found = StringUtil::FindString(c.text, c.part, c.ignoreCase);
    if (c.at < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      // The result points into the caller's own text, so it is good for only as long as that text
      // is.
      EXPECT_EQ(found, c.text + c.at);
    }
  }
}

TEST(StringUtilCompare, NoCaseAndLeftNoCase) {
  // Only the sign of a compare is fixed, as with strcmp, so the values are brought down to -1, 0
  // or 1 before they are compared.
  auto sign = [](int v) { return (v > 0) - (v < 0); };
  struct Case {
    const char* a;
    const char* b;
    int whole;  // sign of CompareNoCase
    int left;   // sign of CompareLeftNoCase
  } cases[] = {
      {"RUNNING", "running", 0, 0},
      {"Running", "RUNNING ", -1, -1},
      {"https://host:7002/x", "HTTPS://", 1, 0},
      {"http", "https://", -1, -1},  // a shorter a never matches
      {"http://host", "https://", -1, -1},
      {"b", "A", 1, 1},
      {"", "", 0, 0},
      {"abc", "", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(sign(StringUtil::CompareNoCase(c.a, c.b)), c.whole);
    EXPECT_EQ(sign(StringUtil::CompareLeftNoCase(c.a, c.b)), c.left);
  }
}

TEST(StringUtilEncode, EveryByteAgainstItsTable) {
  auto unreserved = [](int c) {
    return isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
  };
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    // Built with a length, so byte 0 is a real character of the input and has to come out as
    // "%00".
    std::string in(1, static_cast<char>(c));
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    // A path keeps both ':' and '@', a query only ':'. The test for 128 comes first because
    // isalnum depends on the locale above ASCII, while the encoders must escape each such byte in
    // any locale.
    bool keptInPath = c < 128 && (unreserved(c) || c == ':' || c == '@');
    bool keptInQuery = c < 128 && (unreserved(c) || c == ':');
    EXPECT_EQ(StringUtil::EncodePathSegment(in), keptInPath ? in : std::string(hex));
    EXPECT_EQ(StringUtil::EncodeQueryValue(in), keptInQuery ? in : std::string(hex));
  }
}

TEST(StringUtilEncode, ManagerIdsPassAndOthersAreEscaped) {
  // A slash becomes %2F, so an id cannot add a path segment; '&' and '=' become %26 and %3D, so a
  // value cannot add a query parameter. Line breaks become %0D%0A and cannot end the request line.
  // UTF-8 is escaped byte by byte: "\xC3\xA9" gives %C3%A9.
  struct Case {
    std::string in;
    std::string path;
    std::string query;
  } cases[] = {
      {"0004fb00000600002d441b5e6431b729", "0004fb00000600002d441b5e6431b729",
       "0004fb00000600002d441b5e6431b729"},
      {"03:aa:02:fc:04:14:05:e3:f5:06:de:07:00:08:00:09",
       "03:aa:02:fc:04:14:05:e3:f5:06:de:07:00:08:00:09",
       "03:aa:02:fc:04:14:05:e3:f5:06:de:07:00:08:00:09"},
      {"0004fb000012000083f79193eb5f331e.img", "0004fb000012000083f79193eb5f331e.img",
       "0004fb000012000083f79193eb5f331e.img"},
      {"EMPTY_CDROM", "EMPTY_CDROM", "EMPTY_CDROM"},
      {"a b/c?d#e%f", "a%20b%2Fc%3Fd%23e%25f", "a%20b%2Fc%3Fd%23e%25f"},
      {"x\r\ny", "x%0D%0Ay", "x%0D%0Ay"},
      {"user@host&k=v", "user@host%26k%3Dv", "user%40host%26k%3Dv"},
      {"caf\xC3\xA9", "caf%C3%A9", "caf%C3%A9"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(StringUtil::EncodePathSegment(c.in), c.path);
    EXPECT_EQ(StringUtil::EncodeQueryValue(c.in), c.query);
  }
}

TEST(StringUtilEscapeControls, EveryControlIsShownAndTheRestKept) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain web01 \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
       "plain web01 \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x1b]0;title\x07\x1b[2J", "\\x1b]0;title\\x07\\x1b[2J"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x80 \xc2\x9b \xc2\x9f kept \xc2\xa0", "c1 \\u0080 \\u009b \\u009f kept \xc2\xa0"},
      // Bidirectional controls, each end of both ranges; their neighbours kept.
      {"bidi\xe2\x80\xaegnp.exe \xe2\x80\xaa \xe2\x81\xa6 \xe2\x81\xa9 \xe2\x80\xa9 \xe2\x80\xaf "
       "\xe2\x81\xaa",
       "bidi\\u202egnp.exe \\u202a \\u2066 \\u2069 \xe2\x80\xa9 \xe2\x80\xaf \xe2\x81\xaa"},
      // Bytes of no valid sequence: a lone C1 byte, a cut sequence, an
      // overlong form, a surrogate.
      {"\x9b"
       "2J \xe2\x82 \xc0\xaf \xed\xa0\x80",
       "\\x9b"
       "2J \\xe2\\x82 \\xc0\\xaf \\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringUtil::EscapeControls(c.text), c.shown);
    // This holds because a backslash in the text is not escaped itself. The price is that a real
    // line break and the two characters "\n" look the same in the output.
    EXPECT_EQ(StringUtil::EscapeControls(c.shown), c.shown) << "escaping twice changes nothing";
  }
}

TEST(Redaction, SecretsCredentialsAndSessionCookiesAreHidden) {
  Redaction::Secret password("s3cr3t-pass");
  // A secret this short is held but not hidden: it would put stars into ordinary words wherever
  // its three letters turn up.
  Redaction::Secret tooShort("abc");
  // Only the first row relies on the held password. The Basic credentials and session ids are
  // found by their surroundings, and the scheme name, blanks, quotes and what follows the value
  // are kept. "Basic realm=" and "Basic authentication" carry no credentials and stay as they are.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"password s3cr3t-pass twice s3cr3t-pass", "password *** twice ***"},
      {"abc is too short to hide", "abc is too short to hide"},
      {"authorization: Basic YWRtaW46cGFzcw==\r\n", "authorization: Basic ***\r\n"},
      {"Authorization: basic   YWRt\\/aW46cGFzcw=", "Authorization: basic   ***"},
      {"Basic YWRtaW46cGFzcw (no padding)", "Basic *** (no padding)"},
      {"Basic realm=\"manager\", Basic authentication",
       "Basic realm=\"manager\", Basic authentication"},
      {"Cookie: JSESSIONID=f00d.b4r; Path=/", "Cookie: JSESSIONID=***; Path=/"},
      {"{\"JSESSIONID\":\"f00db4r\"}", "{\"JSESSIONID\":\"***\"}"},
      {"/rest/Vm;jsessionid=f00d", "/rest/Vm;jsessionid=***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Redaction::Apply(c.text), c.shown);
  }
  // Setting another value lets go of the old one, so a changed password is no longer hidden from
  // here on.
  password.Set("");
  EXPECT_EQ(Redaction::Apply("s3cr3t-pass"), "s3cr3t-pass") << "a released secret is not hidden";
}

// The ways a text we write may carry a secret: as is, JSON-escaped (with
// or without "\/", or as "\u00XX"), percent-encoded (either case of hex, a
// blank as '+'), each also cut by a line break, raw or escaped.
std::string JsonEscaped(const std::string& text, bool slash, bool unicode) {
  std::string out;
  for (char c : text) {
    if (unicode && (c == '"' || c == '\\' || c == '/')) {
      out += StringUtil::Format("\\u%04x", static_cast<unsigned>(c));
    } else if (c == '"' || c == '\\' || (slash && c == '/')) {
      out += std::string("\\") + c;
    } else {
      out += c;
    }
  }
  return out;
}

std::string PercentEncoded(const std::string& text, bool lower, bool plus) {
  std::string out;
  for (char c : text) {
    // The cast matters, because isalnum is undefined for a negative char. Everything but letters
    // and digits is escaped, more than EncodePathSegment does: a '-' becomes %2D here.
    if (isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else if (plus && c == ' ') {
      out += '+';
    } else {
      out += StringUtil::Format(lower ? "%%%02x" : "%%%02X", static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Packs up to three bytes into 24 bits and cuts them into four digits of 6 bits. n bytes give n +
// 1 digits and the rest is '='. For "M" the group is 0x4D0000, its digits are 19 and 16, and the
// result is "TQ==".
std::string Base64(const std::string& text) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    const size_t n = std::min<size_t>(3, text.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group = group << 8 | (k < n ? static_cast<unsigned char>(text[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

TEST(Redaction, EveryFormOfThePasswordAndTheBasicStringSplitOrNot) {
  // The quote, the backslash, the slash and the blank are there so that each of the encoders has
  // something to change; with letters alone the forms would all look the same.
  const std::string password = "S3cre\"t\\Pa/ss w0rd!";
  const std::string basic = Base64("admin:" + password);
  Redaction::Secret heldPassword(password);
  Redaction::Secret heldBasic(basic);
  const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> forms =
      {
          {"as is", [](const std::string& t) { return t; }},
          {"JSON-escaped", [](const std::string& t) { return JsonEscaped(t, false, false); }},
          {"JSON-escaped with \\/",
           [](const std::string& t) { return JsonEscaped(t, true, false); }},
          {"JSON \\u escapes", [](const std::string& t) { return JsonEscaped(t, false, true); }},
          {"percent-encoded", [](const std::string& t) { return PercentEncoded(t, false, false); }},
          {"percent-encoded, lower hex",
           [](const std::string& t) { return PercentEncoded(t, true, false); }},
          {"form-encoded", [](const std::string& t) { return PercentEncoded(t, false, true); }},
      };
  const char* breaks[] = {"", "\n", "\r\n", "\\n", "\\r\\n", "%0A"};
  // Two secrets, seven forms and six breaks make 84 combinations. Each text holds the secret
  // twice, so that hiding only the first occurrence would fail, and the brackets show that no
  // neighbour is swallowed.
  for (const std::string& secret : {password, basic}) {
    for (const auto& form : forms) {
      for (const char* cut : breaks) {
        SCOPED_TRACE(std::string(secret == basic ? "Basic string, " : "password, ") + form.first +
                     ", cut by [" + StringUtil::EscapeControls(cut) + "]");
        // The password has 19 bytes and is cut into 9 and 10. The halves are encoded separately
        // and the break goes in between as it stands, outside the encoding.
        const size_t half = secret.size() / 2;
        const std::string written =
            form.second(secret.substr(0, half)) + cut + form.second(secret.substr(half));
        EXPECT_EQ(Redaction::Apply("said [" + written + "] twice [" + written + "]"),
                  "said [***] twice [***]");
      }
    }
  }
  // A near miss is left alone, and so is the text around a secret.
  EXPECT_EQ(Redaction::Apply("S3cre\"t\\Pa/ss w0rd?"), "S3cre\"t\\Pa/ss w0rd?");
  // Line breaks are skipped within a secret, yet those directly before and after it belong to the
  // text around it and have to stay.
  EXPECT_EQ(Redaction::Apply("a\n" + password + "\nb"), "a\n***\nb");
  // Backslashes without end: the search stays linear.
  const std::string slashes(200000, '\\');
  EXPECT_EQ(Redaction::Apply(slashes), slashes);
}

// A secret under several layers of encoding (a body JSON-escaped inside a
// JSON text inside a log line, a value percent-encoded twice), cut by a
// line break written in any of them, is hidden too.
TEST(Redaction, LayersOfEncodingAreTakenOffBeforeTheMatch) {
  const std::string password = "S3cre\"t\\Pa/ss w0rd!";
  Redaction::Secret held(password);
  // As a JSON writer escapes a string, line breaks too.
  const auto json = [](const std::string& t) {
    std::string out;
    for (char c : t) {
      // JsonEscaped leaves line breaks raw, so they are handled here first. Going character by
      // character keeps the backslash of a new "\n" from being escaped again in the same layer.
      out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : JsonEscaped(std::string(1, c), false, false);
    }
    return out;
  };
  const auto percent = [](const std::string& t) { return PercentEncoded(t, false, false); };
  const struct {
    const char* name;
    std::function<std::string(const std::string&)> form;
  } forms[] = {
      {"JSON-escaped twice", [&](const std::string& t) { return json(json(t)); }},
      {"JSON-escaped three times", [&](const std::string& t) { return json(json(json(t))); }},
      {"percent-encoded twice", [&](const std::string& t) { return percent(percent(t)); }},
      {"JSON-escaped, then percent-encoded",
       [&](const std::string& t) { return percent(json(t)); }},
  };
  for (const auto& f : forms) {
    for (const std::string cut : {"", "\r\n", "\n"}) {
      SCOPED_TRACE(std::string(f.name) + ", cut by [" + StringUtil::EscapeControls(cut) + "]");
      const size_t half = password.size() / 2;
      // The break is part of the text encoded: "\\r\\n" after two layers.
      const std::string written = f.form(password.substr(0, half) + cut + password.substr(half));
      EXPECT_EQ(Redaction::Apply("said [" + written + "] and [" + written + "]"),
                "said [***] and [***]");
    }
  }
  // What decodes to the secret only with a layer too many stays.
  std::string deep = password;
  // Each layer doubles the backslashes, so the one in the password has become 64 after six rounds.
  // Up to three layers are hidden above; this depth is past what the search takes off.
  for (int i = 0; i < 6; ++i) deep = JsonEscaped(deep, false, false);
  EXPECT_NE(Redaction::Apply(deep), "***");
  // Decoding keeps the text around the secret whole.
  EXPECT_EQ(Redaction::Apply("a%2520b " + json(json(password)) + " c\\\\n"), "a%2520b *** c\\\\n");
}

TEST(Redaction, QuoteCutsLongBodiesAndHidesASecretAcrossTheCut) {
  Redaction::Secret cookie("c00kie-value-0123456789");
  EXPECT_EQ(Redaction::Quote("short c00kie-value-0123456789"), "short ***");
  // The secret starts 5 bytes before the cut.
  std::string body(Redaction::kQuoteLimit - 5, 'a');
  body += "c00kie-value-0123456789" + std::string(100000, 'b');
  const std::string quoted = Redaction::Quote(body);
  EXPECT_EQ(quoted.find("c00kie"), std::string::npos);
  // The 40 bytes leave room for the tail that follows the cut and tells the full size.
  EXPECT_LE(quoted.size(), Redaction::kQuoteLimit + 40);
  EXPECT_NE(quoted.find("... [" + std::to_string(body.size()) + " bytes in all]"),
            std::string::npos);
  // Never inside a UTF-8 sequence.
  std::string wide;
  while (wide.size() < 2 * Redaction::kQuoteLimit) wide += "\xe2\x82\xac";
  const std::string cut = Redaction::Quote(wide);
  // The sign used takes 3 bytes in UTF-8, so a remainder of 0 means that the text ends after a
  // whole character.
  EXPECT_EQ(cut.substr(0, cut.find("...")).size() % 3, 0u);
  // An excerpt is the same, shorter; a secret across its cut is hidden too.
  std::string shortBody(Redaction::kExcerptLimit - 5, 'a');
  shortBody += "c00kie-value-0123456789" + std::string(1000, 'b');
  const std::string excerpt = Redaction::Excerpt(shortBody);
  EXPECT_EQ(excerpt.find("c00kie"), std::string::npos);
  // The secret is hidden first and the cut made afterwards: limit - 5 letters, 3 stars and 2 of
  // the "b" fill the limit exactly. The size in the tail is that of the body before anything was
  // hidden.
  EXPECT_EQ(excerpt, std::string(Redaction::kExcerptLimit - 5, 'a') + "***bb... [" +
                         std::to_string(shortBody.size()) + " bytes in all]");
}

TEST(Sleep, PausesAboutThatLongAndZeroReturns) {
  auto start = std::chrono::steady_clock::now();
  SleepMs(0, __FILE__, __LINE__);
  SleepMs(20, __FILE__, __LINE__);
  // Only the lower bound is checked, because a busy machine may wake the thread much later. The
  // steady clock keeps a change of the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// ------------------------------------------------------------- SettingsStore

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Overrides are static and outlive the store that reads them, so they are cleared before and
    // after each test.
    SettingsStore::ClearOverrides();
    setenv("OVM_SETTINGS_FILE", file_.path().c_str(), 1);
  }
  void TearDown() override {
    SettingsStore::ClearOverrides();
    unsetenv("OVM_SETTINGS_FILE");
  }

  // Makes a new store for each read. What a test sees between two reads therefore comes from the
  // file, the environment and the overrides, not from an object kept around.
  static bool String(const char* section, const char* key, std::string* value) {
    return SettingsStore().getString(section, key, value);
  }

  TempFile file_;
};

TEST_F(SettingsStoreTest, ReadsTheIniSyntax) {
  // A line is split at its first '=', so the value of sPin keeps its last character. '#' and ';'
  // begin a comment only at the start of a line, as sHash shows. Blanks and the carriage return
  // are trimmed, the later of two equal keys wins, and a line without '=' is passed over.
  file_.Write(
      "# comment = ignored\n"
      "top = outside any section\n"
      "[Morvant]\n"
      "  sOracleVMCACertFile   =   /etc/ca.pem  \r\n"
      "; nOracleVMJobPollIntervalSecs = 9\n"
      "\n"
      "\t\n"
      "sPin = sha256//ab+c=\n"
      "sHash = a#b;c\n"
      "sEmpty =\n"
      "not a setting line\n"
      "sTwice = first\n"
      "sTwice = second\n"
      "[  Other  ]\n"
      "sOracleVMCACertFile = other section\n"
      "[LOUD]\n"
      "sPin = upper-case section\n");
  struct Case {
    const char* section;
    const char* key;
    const char* expected;  // null: absent
  } cases[] = {
      {"Morvant", "sOracleVMCACertFile", "/etc/ca.pem"},
      {"Morvant", "sPin", "sha256//ab+c="},
      {"Morvant", "sHash", "a#b;c"},
      {"Morvant", "sEmpty", ""},
      {"Morvant", "sTwice", "second"},
      {"Other", "sOracleVMCACertFile", "other section"},
      {"", "top", "outside any section"},
      {"Morvant", "nOracleVMJobPollIntervalSecs", nullptr},
      {"Morvant", "# comment", nullptr},
      {"Morvant", "soraclevmcacertfile", nullptr},        // keys compare exactly
      {"morvant", "sOracleVMCACertFile", "/etc/ca.pem"},  // sections in any case
      {"Loud", "sPin", "upper-case section"},
      {"Morvant", "top", nullptr},
      {"Missing", "sPin", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    std::string value = "untouched";
    EXPECT_EQ(String(c.section, c.key, &value), c.expected != nullptr);
    EXPECT_EQ(value, c.expected != nullptr ? c.expected : "untouched");
  }
}

TEST_F(SettingsStoreTest, BooleansAndNumbersWellFormedOrAbsent) {
  // The same text is read once as a boolean and once as a number. "1" and "0" are both, "007" is
  // the number 7 but no boolean, and signs, fractions and hex are refused. An empty value counts
  // as malformed, not as absent.
  struct Case {
    const char* text;
    int boolean;     // -1: malformed
    int64_t number;  // -1: malformed
  } cases[] = {
      {"true", 1, -1},        {"TRUE", 1, -1}, {"Yes", 1, -1},  {"no", 0, -1},
      {"False", 0, -1},       {"1", 1, 1},     {"0", 0, 0},     {"007", -1, 7},
      {"2", -1, 2},           {"on", -1, -1},  {"", -1, -1},    {"-1", -1, -1},
      {"+1", -1, -1},         {"1.5", -1, -1}, {"12a", -1, -1}, {"0x10", -1, -1},
      {"yes please", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    SettingsStore::SetOverride("Morvant", "bKey", c.text);
    SettingsStore::SetOverride("Morvant", "nKey", c.text);
    LogCapture log;
    SettingsStore store;

    // Starts as true so that a malformed text which wrote false would be noticed. The number below
    // starts at 4242 for the same reason.
    bool flag = true;
    bool flagFound = store.getBoolean("Morvant", "bKey", &flag);
    EXPECT_EQ(flagFound, c.boolean >= 0);
    if (c.boolean >= 0) {
      EXPECT_EQ(flag, c.boolean == 1);
    } else {
      EXPECT_TRUE(flag) << "untouched";
      EXPECT_TRUE(log.Has(Kind::Error, "[bKey]")) << log.Dump();
    }

    uint64_t number = 4242;
    EXPECT_EQ(store.getNumber("Morvant", "nKey", &number), c.number >= 0);
    EXPECT_EQ(number, c.number >= 0 ? static_cast<uint64_t>(c.number) : 4242u);
    if (c.number < 0) {
      EXPECT_TRUE(log.Has(Kind::Error, "[nKey]")) << log.Dump();
    }
  }
}

TEST_F(SettingsStoreTest, NumbersSpanSixtyFourBitsAndNoMore) {
  // The largest 64-bit value is read and one more is refused rather than wrapped to 0. Leading
  // zeros do not count against the size, so the long text that ends in 42 is read as 42.
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  } cases[] = {
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"000000000000000000000000042", true, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SettingsStore::SetOverride("Morvant", "nKey", c.text);
    uint64_t value = 7;
    EXPECT_EQ(SettingsStore().getNumber("Morvant", "nKey", &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.value : 7u);
  }
}

TEST_F(SettingsStoreTest, SecondsTakeUpToThreeDecimals) {
  // Decimals count as thousandths: "0.25" gives 250 and "0.05" gives 50. A fourth decimal is
  // refused rather than rounded, and digits are needed on both sides of the point. The last two
  // rows fix the upper edge: one whole second less than the refused number is taken.
  struct Case {
    const char* text;
    bool ok;
    uint64_t milliseconds;
  } cases[] = {
      {"5", true, 5000},
      {"0.25", true, 250},
      {"0.05", true, 50},
      {"1.5", true, 1500},
      {"0", true, 0},
      {"0.001", true, 1},
      {"0.0001", false, 0},
      {".5", false, 0},
      {"5.", false, 0},
      {"-1", false, 0},
      {"1e3", false, 0},
      {"0,5", false, 0},
      {"1.2.3", false, 0},
      {"18446744073709551", false, 0},
      {"18446744073709550", true, 18446744073709550000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SettingsStore::SetOverride("Morvant", "nKey", c.text);
    uint64_t value = 7;
    EXPECT_EQ(SettingsStore().getSecondsAsMs("Morvant", "nKey", &value), c.ok);
    EXPECT_EQ(value, c.ok ? c.milliseconds : 7u);
  }
}

TEST_F(SettingsStoreTest, MalformedLineNamesKeyAndSectionNeverTheValue) {
  file_.Write("[Morvant]\nnOracleVMJobWaitTimeoutMins = hunter2\n");
  LogCapture log;
  // Callers put their default into the variable first. A malformed value returns false and leaves
  // the 1440 in place.
  uint64_t minutes = 1440;
  EXPECT_FALSE(SettingsStore().getNumber("Morvant", "nOracleVMJobWaitTimeoutMins", &minutes));
  EXPECT_EQ(minutes, 1440u);
  ASSERT_EQ(log.Count(Kind::Error, "nOracleVMJobWaitTimeoutMins"), 1u) << log.Dump();
  EXPECT_TRUE(log.Has(Kind::Error, "Morvant"));
  EXPECT_FALSE(log.AnyContains("hunter2")) << log.Dump();
}

// A settings file that is a FIFO, a device or too large is ignored whole,
// at once, with its reason.
TEST_F(SettingsStoreTest, FileMustBeASmallRegularFile) {
  TempFile fifo;
  std::remove(fifo.path().c_str());
  ASSERT_EQ(mkfifo(fifo.path().c_str(), 0600), 0);
  TempFile large;
  // The setting stands at the very start, with a mebibyte of filler after it. Reading just the
  // first part of the file would find the key, so the false below shows that the whole file is
  // ignored.
  large.Write("[Morvant]\nkey = value\n" + std::string(1024 * 1024, '#'));
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {fifo.path(), "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {large.path(), "is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture log;
    setenv("OVM_SETTINGS_FILE", c.path.c_str(), 1);
    std::string value;
    EXPECT_FALSE(String("Morvant", "key", &value));
    EXPECT_TRUE(log.Has(DebugLog::Kind::Error, "Settings file " + c.path + " " + c.says))
        << log.Dump();
  }
}

TEST_F(SettingsStoreTest, ReadsTheFileAgainWhenItChanges) {
  auto read = [](std::string* value) { return String("Morvant", "sKey", value); };
  std::string value;

  file_.Write("[Morvant]\nsKey = one\n");
  ASSERT_TRUE(read(&value));
  EXPECT_EQ(value, "one");

  file_.Write("[Morvant]\nsKey = three\n");  // another size
  ASSERT_TRUE(read(&value));
  EXPECT_EQ(value, "three");

  // Same size, so only the modification time tells.
  file_.Write("[Morvant]\nsKey = seven\n");
  // "three" and "seven" have the same length, and two writes in a row can fall within one tick of
  // the file's clock. Setting the modification time by hand makes the change certain to be seen;
  // UTIME_OMIT leaves the access time alone.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file_.path().c_str(), times, 0), 0);
  ASSERT_TRUE(read(&value));
  EXPECT_EQ(value, "seven");

  std::remove(file_.path().c_str());
  value = "untouched";
  // Once the file is gone its settings are gone too: the value read a moment ago is not served
  // from memory.
  EXPECT_FALSE(read(&value));
  EXPECT_EQ(value, "untouched");

  TempFile other;
  other.Write("[Morvant]\nsKey = other file\n");
  setenv("OVM_SETTINGS_FILE", other.path().c_str(), 1);
  ASSERT_TRUE(read(&value));
  EXPECT_EQ(value, "other file");

  unsetenv("OVM_SETTINGS_FILE");
  EXPECT_FALSE(read(&value));
}

TEST_F(SettingsStoreTest, OverridesWinOverTheFileUntilCleared) {
  file_.Write("[Morvant]\nnOracleVMJobPollIntervalSecs = 5\nbOracleVMSkipFetchFSInfo = no\n");
  // Overrides are given as text and parsed by the same getters as the file. Clearing one brings
  // back the file's 5 for that key alone, while the other keeps hiding the file's "no" until all
  // are cleared.
  SettingsStore::SetOverride("Morvant", "nOracleVMJobPollIntervalSecs", "0");
  SettingsStore::SetOverride("Morvant", "bOracleVMSkipFetchFSInfo", "yes");
  SettingsStore::SetOverride("Morvant", "sOnlyOverridden", "x");

  uint64_t secs = 99;
  bool skip = false;
  std::string text;
  ASSERT_TRUE(SettingsStore().getNumber("Morvant", "nOracleVMJobPollIntervalSecs", &secs));
  EXPECT_EQ(secs, 0u);
  ASSERT_TRUE(SettingsStore().getBoolean("Morvant", "bOracleVMSkipFetchFSInfo", &skip));
  EXPECT_TRUE(skip);
  EXPECT_TRUE(String("Morvant", "sOnlyOverridden", &text));

  SettingsStore::ClearOverride("Morvant", "nOracleVMJobPollIntervalSecs");
  ASSERT_TRUE(SettingsStore().getNumber("Morvant", "nOracleVMJobPollIntervalSecs", &secs));
  EXPECT_EQ(secs, 5u);
  ASSERT_TRUE(SettingsStore().getBoolean("Morvant", "bOracleVMSkipFetchFSInfo", &skip));
  EXPECT_TRUE(skip) << "the other override stays";

  SettingsStore::ClearOverrides();
  ASSERT_TRUE(SettingsStore().getBoolean("Morvant", "bOracleVMSkipFetchFSInfo", &skip));
  EXPECT_FALSE(skip);
  EXPECT_FALSE(String("Morvant", "sOnlyOverridden", &text));
}

TEST_F(SettingsStoreTest, ReadersOnManyThreadsWhileTheFileAndOverridesChange) {
  // The file is replaced whole (rename), as an editor saves it, so every
  // version a reader can meet holds the key.
  const std::string next = file_.path() + ".next";
  auto replace = [&](const std::string& value) {
    std::ofstream(next, std::ios::trunc) << "[Morvant]\nsKey = " << value << "\n";
    std::rename(next.c_str(), file_.path().c_str());
  };
  replace("b");
  std::atomic<bool> stop{false};
  std::atomic<int> faults{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        std::string value;
        // Each version of the file holds nothing but the letter b as its value, so a missing key
        // or another character means that a reader met a half-read file.
        if (!String("Morvant", "sKey", &value) ||
            value.find_first_not_of('b') != std::string::npos) {
          ++faults;
        }
        value.clear();
        // The override comes and goes while this runs, so finding none is fine; finding any other
        // text is a fault.
        if (String("Morvant", "sOver", &value) && value != "override") ++faults;
      }
    });
  }
  for (int round = 0; round < 200; ++round) {
    if (round % 2 == 0) {
      SettingsStore::SetOverride("Morvant", "sOver", "override");
    } else {
      SettingsStore::ClearOverride("Morvant", "sOver");
    }
    // The length runs from 1 to 7, so two versions in a row differ in size and the change is
    // noticed even if their modification times are equal.
    replace(std::string(1 + round % 7, 'b'));
  }
  // Has to come before the joins, as the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(faults.load(), 0);
  std::remove(next.c_str());
}

// ------------------------------------------------------------------ DebugLog

// The log's process-wide state is put back after each test.
class DebugLogTest : public ::testing::Test {
 protected:
  // Debug lines are written from level 1 up.
  void SetUp() override { DebugLog::SetThreshold(1); }
  void TearDown() override {
    DebugLog::SetLogFile("");
    DebugLog::SetThreshold(0);
    DebugLog::SetStderrEnabled(true);
  }
};

// A written line: "YYYY-MM-DD HH:MM:SS.mmm [thread] Kind tag: text".
struct WrittenLine {
  std::string kind, tag, text;
};

// Checks the start of the line against a pattern in which 'd' stands for a digit, then takes the
// thread number up to "] ", the kind up to the next blank and the tag up to ": ". The "::" in a
// tag does not end it, as no blank follows. A line without a thread number is refused, and out is
// written only when the whole line fits.
bool ParseLine(const std::string& line, WrittenLine* out) {
  const std::string shape = "dddd-dd-dd dd:dd:dd.ddd [";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) {
      return false;
    }
  }
  size_t close = line.find("] ", shape.size());
  if (close == std::string::npos || close == shape.size()) return false;
  for (size_t i = shape.size(); i < close; ++i) {
    if (!isdigit(static_cast<unsigned char>(line[i]))) return false;
  }
  size_t kindEnd = line.find(' ', close + 2);
  if (kindEnd == std::string::npos) return false;
  size_t colon = line.find(": ", kindEnd + 1);
  if (colon == std::string::npos) return false;
  out->kind = line.substr(close + 2, kindEnd - close - 2);
  out->tag = line.substr(kindEnd + 1, colon - kindEnd - 1);
  out->text = line.substr(colon + 2);
  return true;
}

TEST_F(DebugLogTest, FileLinesCarryTimeThreadKindTagAndAppend) {
  TempFile file;
  file.Write("kept from before\n");
  DebugLog::SetLogFile(file.path());
  DebugLog log;
  log.Error("bool Cls::Method(int)", "failed %d", 7);
  log.Debug("void f()", "progress");
  log.DebugLvl("void g()", 0, "body %s", "{}");
  // Signatures as compilers spell them: only the last two names are kept.
  log.Error(
      "bool OracleVMSDKWrapper::COracleVMWrapper::CloneVM(const OracleVMSDKWrapper::SVMInfoLib&, "
      "const std::string&, const std::vector<std::__cxx11::basic_string<char> >&, "
      "OracleVMSDKWrapper::SVMInfoLib&, std::function<void(const "
      "OracleVMSDKWrapper::SJobProgress&)>)",
      "long");
  log.Error("std::map<std::string, int> ns::{anonymous}::Table<int>::Rows() const", "template");
  // A signature from inside a lambda is logged under the method around it, so the line can still
  // be found by the method's name.
  log.Error("OracleVMSDKWrapper::COracleVMWrapper::CloneVM(...)::<lambda(const SJobProgress&)>",
            "lambda");
  log.Error("void {anonymous}::Helper(int)", "anonymous");
  log.Error("void (anonymous namespace)::Helper(int)", "anonymous, as clang has it");
  log.Error("a plain tag", "kept");

  std::vector<std::string> lines = file.ReadLines();
  // One line was there before and nine are logged, so ten also shows that the file was appended
  // to. The loop below reads from index 1 to leave the first one out.
  ASSERT_EQ(lines.size(), 10u) << file.Read();
  EXPECT_EQ(lines[0], "kept from before");
  struct Expect {
    const char* kind;
    const char* tag;
    const char* text;
  } expected[] = {{"Error", "Cls::Method", "failed 7"},
                  {"Debug", "f", "progress"},
                  {"Lvl0", "g", "body {}"},
                  {"Error", "COracleVMWrapper::CloneVM", "long"},
                  {"Error", "Table<int>::Rows", "template"},
                  {"Error", "COracleVMWrapper::CloneVM", "lambda"},
                  {"Error", "Helper", "anonymous"},
                  {"Error", "Helper", "anonymous, as clang has it"},
                  {"Error", "a plain tag", "kept"}};
  for (size_t i = 0; i < 9; ++i) {
    SCOPED_TRACE(lines[i + 1]);
    WrittenLine parsed;
    ASSERT_TRUE(ParseLine(lines[i + 1], &parsed));
    EXPECT_EQ(parsed.kind, expected[i].kind);
    EXPECT_EQ(parsed.tag, expected[i].tag);
    EXPECT_EQ(parsed.text, expected[i].text);
  }
}

TEST_F(DebugLogTest, ThresholdFiltersDebugAndDetailLinesButSinksSeeAll) {
  TempFile file;
  DebugLog::SetLogFile(file.path());
  struct Case {
    int threshold;
    // A threshold shows the levels up to its own number: 2 shows 0, 1 and 2, and -1 shows none.
    // Error lines are written under each of these thresholds.
    std::set<int> shown;  // of levels 0..3
  } cases[] = {{1, {0, 1}}, {2, {0, 1, 2}}, {0, {0}}, {-1, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    // The log keeps this file through all rows, so it is emptied here; lines from an earlier
    // threshold would otherwise count for this one.
    file.Write("");
    DebugLog::SetThreshold(c.threshold);
    LogCapture capture;
    DebugLog log;
    for (int level = 0; level <= 3; ++level) log.DebugLvl("tag", level, "detail %d", level);
    log.Error("tag", "always error");
    log.Debug("tag", "a debug line");

    std::string written = file.Read();
    for (int level = 0; level <= 3; ++level) {
      SCOPED_TRACE(level);
      EXPECT_EQ(written.find("detail " + std::to_string(level)) != std::string::npos,
                c.shown.count(level) == 1)
          << written;
      EXPECT_TRUE(capture.HasLevel(level, "detail " + std::to_string(level)));
    }
    EXPECT_NE(written.find("always error"), std::string::npos);
    // Debug lines count as level 1.
    EXPECT_EQ(written.find("a debug line") != std::string::npos, c.shown.count(1) == 1) << written;
    // Four detail lines, one error and one debug line reach the sink at each threshold, because
    // the filter applies to what is written and not to sinks.
    EXPECT_EQ(capture.Lines().size(), 6u);
  }
}

TEST_F(DebugLogTest, NewLogFileIsPrivate) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("platform_test_new_log_" + std::to_string(getpid())))
                               .string();
  // A file left by an earlier run would keep its old mode, and the test is about the mode given to
  // a new one.
  std::remove(path.c_str());
  DebugLog::SetLogFile(path);
  DebugLog().Error("tag", "a line");
  DebugLog::SetLogFile("");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::remove(path.c_str());
}

TEST_F(DebugLogTest, ALogPathThatIsNoRegularFileOfThisUserIsRefused) {
  const std::string folder = (std::filesystem::temp_directory_path() /
                              ("platform_test_log_paths_" + std::to_string(getpid())))
                                 .string();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directory(folder);
  // Another user's file, a symbolic link planted to it, a hard link to a
  // file of our own (a line would land in that file), a FIFO and a folder.
  const std::string victim = folder + "/victim";
  const std::string mine = folder + "/mine";
  std::ofstream(victim) << "kept\n";
  std::ofstream(mine) << "kept\n";
  // Only root can give the file away. Otherwise it remains an ordinary file of this user, which is
  // a proper log target, so its row gets no reason and is skipped.
  const bool chowned = geteuid() == 0 && chown(victim.c_str(), 65534, 65534) == 0;
  std::filesystem::create_symlink(victim, folder + "/link");
  std::filesystem::create_hard_link(mine, folder + "/hardlink");
  ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {folder + "/link", "it is a symbolic link"},
      {folder + "/hardlink", "it has more than one link"},
      {folder + "/fifo", "No such device"},  // no reader: the open does not wait for one
      {folder, "Is a directory"},
      {victim, chowned ? "it belongs to another user" : nullptr},
  };
  for (const auto& c : cases) {
    if (c.reason == nullptr) continue;
    SCOPED_TRACE(c.path);
    std::string reason;
    EXPECT_FALSE(DebugLog::SetLogFile(c.path, &reason));
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    // Logged after each refusal: if the refused path had been kept in spite of the false result,
    // this line would turn up in one of the two files compared below.
    DebugLog().Error("tag", "a line that must not reach the victim");
  }
  DebugLog::SetLogFile("");
  for (const std::string& kept : {victim, mine}) {
    std::ifstream in(kept);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "kept\n") << kept;
  }
  std::string reason;
  // A plain new name in the same folder is accepted, so the refusals came from the paths
  // themselves, and an earlier refusal does not stand in the way of a later good path.
  EXPECT_TRUE(DebugLog::SetLogFile(folder + "/own", &reason)) << reason;
  DebugLog::SetLogFile("");
  std::filesystem::remove_all(folder);
}

TEST_F(DebugLogTest, StandardErrorOnlyWhenEnabled) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    DebugLog::SetStderrEnabled(enabled);
    LogCapture capture;
    // GoogleTest redirects standard error until GetCapturedStderr is called, so the two have to
    // stay paired. The sink gets the line in both rounds, since switching off standard error does
    // not concern it.
    testing::internal::CaptureStderr();
    DebugLog().Error("tag", "to standard error");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("to standard error") != std::string::npos, enabled) << err;
    EXPECT_TRUE(capture.Has(Kind::Error, "to standard error"));
  }
}

// Sinks get the message whole; the file gets it as one line, so that a
// value from the manager cannot forge a line or drive a terminal.
TEST_F(DebugLogTest, LongAndMultiLineMessagesArriveWholeAndAreWrittenAsOneLine) {
  TempFile file;
  DebugLog::SetLogFile(file.path());
  LogCapture capture;
  std::string big(200000, 'z');
  DebugLog().Debug("tag", "<%s>", big.c_str());
  DebugLog().Debug("tag", "first\nsecond");
  // Holds a line break followed by what looks like a genuine log line, then terminal controls. The
  // literal is broken before "2J" because a hex escape takes in all hex digits after it, and the 2
  // would become part of \x9b.
  const std::string forged =
      "5.2.1\n2026-01-05 14:02:11.318 [1] Error x: forged\r\x1b]0;title\x07\x7f\xc2\x9b"
      "2J";
  DebugLog().Debug("tag", "Manager version [%s]", forged.c_str());

  std::vector<ovmtest::LogLine> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "<" + big + ">");
  EXPECT_EQ(lines[1].text, "first\nsecond");
  EXPECT_EQ(lines[2].text, "Manager version [" + forged + "]");
  std::string written = file.Read();
  EXPECT_NE(written.find("<" + big + ">\n"), std::string::npos);
  EXPECT_NE(written.find(": first\\nsecond\n"), std::string::npos);
  EXPECT_NE(written.find("Manager version [5.2.1\\n2026-01-05 14:02:11.318 [1] Error x: "
                         "forged\\r\\x1b]0;title\\x07\\x7f\\u009b2J]\n"),
            std::string::npos)
      << written.substr(written.size() - 300);
  // Three messages were logged and three line ends are in the file, so no break inside a message
  // got through.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 3);
}

TEST_F(DebugLogTest, RemovedSinkHearsNothingMore) {
  DebugLog::SetStderrEnabled(false);
  LogCapture outer;
  {
    // This capture leaves with the inner scope and takes its sink along. The outer one must go on
    // hearing lines, each of them once.
    LogCapture inner;
    DebugLog().Debug("tag", "while both");
    EXPECT_TRUE(inner.Has(Kind::Debug, "while both"));
    EXPECT_FALSE(inner.Has(Kind::Error, "while both")) << "kind counts";
  }
  DebugLog().Debug("tag", "after inner");
  EXPECT_EQ(outer.Count(Kind::Debug, "while both"), 1u);
  EXPECT_EQ(outer.Count(Kind::Debug, "after inner"), 1u);
  outer.Clear();
  EXPECT_TRUE(outer.Lines().empty());
  DebugLog::RemoveSink(-12345);  // unknown handle: nothing happens
}

TEST_F(DebugLogTest, SinkMayLogAndRemoveItselfWithoutDeadlock) {
  DebugLog::SetStderrEnabled(false);
  LogCapture capture;
  std::atomic<int> calls{0};
  // The sink needs its own handle, which AddSink returns only after the lambda has been made.
  // Hence it is captured by reference, and it is set before the first line is logged.
  int handle = 0;
  handle = DebugLog::AddSink([&](Kind, int, const std::string&, const std::string& text) {
    ++calls;
    // The guard ends the recursion: the line logged here comes back to this same sink, which would
    // otherwise log again without end. It also means that the log may not hold a plain lock while
    // it calls its sinks.
    if (text == "trigger") {
      DebugLog().Debug("sink", "logged from a sink");
      DebugLog::RemoveSink(handle);
    }
  });
  DebugLog().Debug("tag", "trigger");
  DebugLog().Debug("tag", "after removal");
  EXPECT_EQ(calls.load(), 2) << "trigger and the sink's own line, nothing after removal";
  EXPECT_TRUE(capture.Has(Kind::Debug, "logged from a sink")) << capture.Dump();
  EXPECT_TRUE(capture.Has(Kind::Debug, "after removal"));
}

TEST_F(DebugLogTest, ManyThreadsLoseAndTearNoLine) {
  TempFile file;
  DebugLog::SetLogFile(file.path());
  // The writers log at level 2, which the fixture's threshold of 1 would keep out of the file.
  DebugLog::SetThreshold(2);
  const int kThreads = 8;
  const int kLines = 400;
  LogCapture capture;
  std::atomic<bool> stop{false};
  // Sinks come and go on another thread while the lines are written.
  std::thread churn([&] {
    while (!stop) {
      LogCapture shortLived;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      DebugLog log;
      // Each thread has its own letter and length: thread 3 writes 250 times 'd'. Parts of two
      // lines run together would show as a wrong letter or a wrong length.
      std::string payload(100 + t * 50, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) log.DebugLvl("tag", 2, "t%d n%d %s", t, i, payload.c_str());
    });
  }
  for (auto& w : writers) w.join();
  // Set only after the writers have finished, so that sinks are added and removed during the whole
  // of the writing; join would wait forever without it.
  stop = true;
  churn.join();

  // 8 threads with 400 lines each make 3200 lines, and each of them contains " n" before its
  // number.
  EXPECT_EQ(capture.Count(Kind::Detail, " n"), static_cast<size_t>(kThreads * kLines));
  std::set<std::pair<int, int>> seen;
  for (const std::string& line : file.ReadLines()) {
    WrittenLine parsed;
    ASSERT_TRUE(ParseLine(line, &parsed)) << line;
    int t = -1, n = -1, payloadAt = 0;
    // sscanf does not count %n in its result, so 2 means that both numbers were read. The offset
    // stored by %n is where the payload begins.
    ASSERT_EQ(std::sscanf(parsed.text.c_str(), "t%d n%d %n", &t, &n, &payloadAt), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(parsed.text.substr(payloadAt), std::string(100 + t * 50, static_cast<char>('a' + t)))
        << line;
    // insert reports false for a pair already there, which catches a line written twice. Together
    // with the size check after the loop this shows that no line was lost either.
    EXPECT_TRUE(seen.insert({t, n}).second) << "twice: " << line;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// The environment is read once per process, so these cases run this test
// program again as a child with the environment each case gives.
[[maybe_unused]] const bool kLogChild = [] {
  if (std::getenv("PLATFORM_TEST_LOG_CHILD") == nullptr) return false;
  DebugLog log;
  for (int level = 0; level <= 4; ++level) log.DebugLvl("child", level, "child level %d", level);
  log.Debug("child", "child debug");
  log.Error("child", "child error");
  std::_Exit(0);
}();

TEST(DebugLogEnvironment, NamesTheFileAndTheThreshold) {
  // Text that is not a number counts like an unset variable and gives threshold 0, while "-1" is
  // taken as given and hides even level 0.
  struct Case {
    const char* level;  // null: unset
    int highestShown;
  } cases[] = {{nullptr, 0}, {"3", 3}, {"0", 0}, {"junk", 0}, {"-1", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level ? c.level : "(unset)");
    TempFile file;
    file.Write("earlier line\n");
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry = *e;
      // Drops the log settings of the calling environment, which would otherwise stand beside the
      // ones added below and make the result depend on who runs the tests.
      if (entry.rfind("OVM_LOG_", 0) != 0) env.push_back(entry);
    }
    env.push_back("PLATFORM_TEST_LOG_CHILD=1");
    env.push_back("OVM_LOG_FILE=" + file.path());
    if (c.level != nullptr) env.push_back(std::string("OVM_LOG_LEVEL=") + c.level);
    std::vector<char*> envp;
    // The pointers lead into the strings of env, so this waits until env is complete: a later
    // push_back could move the strings. posix_spawn also needs the null pointer added at the end.
    for (std::string& entry : env) envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // An exit status of 0 comes from the _Exit in the child branch. A crash or a signal in the
    // child stops the test here, before the file is read.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::string written = file.Read();
    EXPECT_EQ(written.rfind("earlier line\n", 0), 0u) << written;
    EXPECT_NE(written.find("child error"), std::string::npos) << written;
    // Debug lines count as level 1, so of the five cases only the one with level 3 shows this
    // line. The error line before it has to be there in each case, even with -1.
    EXPECT_EQ(written.find("child debug") != std::string::npos, c.highestShown >= 1) << written;
    for (int level = 0; level <= 4; ++level) {
      SCOPED_TRACE(level);
      EXPECT_EQ(
          written.find("Lvl" + std::to_string(level) + " child: child level") != std::string::npos,
          level <= c.highestShown)
          << written;
    }
  }
}

}  // namespace
