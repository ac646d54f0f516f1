// Who may see the browser view: the rules over a request's token, Host, Origin and path, and
// the token file they rest on.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "serveToken.h"
#include "temp_dir.h"
#include "test_names.h"
#include "webAccess.h"

namespace {

// Puts requests through decide as a table, then tries loadOrMakeToken on real files in a TempDir.
// The helper page builds a plain request and socket adds the upgrade, Origin and number of viewers
// to it, so each row states little more than what sets it apart. The token tests check that a
// token is made with owner-only modes, kept between calls, and refused when the file's mode, its
// content or a symbolic link makes it unfit. A refusal is an empty string with the reason in
// error.
const std::string kToken(64, 'a');

struct AccessCase {
    const char* name;
    bool withToken; // the rule asks for kToken
    WebRequest request;
    WebAnswer answer;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// AccessCase; without it a failing case would be printed as raw bytes.
void PrintTo(const AccessCase& c, std::ostream* os) {
    *os << c.name;
}

class Access : public ::testing::TestWithParam<AccessCase> {};

TEST_P(Access, GivesItsAnswer) {
    WebAccessRule rule;
    // Without a token the Host decides, and the rows accept loopback names alone; with one, a
    // network address passes too.
    if (GetParam().withToken) rule.token = kToken;
    // Compared as int so that a failure prints readable numbers, since the enum has no printer
    // here.
    EXPECT_EQ(static_cast<int>(decide(rule, GetParam().request)),
              static_cast<int>(GetParam().answer));
}

WebRequest page(const std::string& path, const std::string& token, const std::string& host) {
    WebRequest r;
    r.path = path;
    r.token = token;
    r.host = host;
    return r;
}

// The defaults describe the ordinary case, the first viewer on the socket's own path, so only rows
// about the limit or the path need to pass them.
WebRequest socket(const std::string& token, const std::string& host, const std::string& origin,
                  int viewers = 0, const std::string& path = "/ws") {
    WebRequest r = page(path, token, host);
    r.upgrade = true;
    r.origin = origin;
    r.viewers = viewers;
    return r;
}

// Some rows fix the order of the checks: without the token, a wrong path or a full house still
// answers Forbidden, so a stranger learns neither which paths exist nor how many are watching. The
// Origin must agree with the Host in scheme, name and port, with case ignored, and a missing one
// is refused. viewers counts those already connected: 7 makes this request the eighth, which is
// let in, and 8 makes it the ninth, which gets TooMany.
INSTANTIATE_TEST_SUITE_P(
    Requests, Access,
    ::testing::Values(
        AccessCase{"the page on loopback", false, page("/", "", "127.0.0.1:8080"), WebAnswer::Page},
        AccessCase{"the page by name", false, page("/", "", "localhost:8080"), WebAnswer::Page},
        AccessCase{"the page on IPv6 loopback", false, page("/", "", "[::1]:8080"),
                   WebAnswer::Page},
        AccessCase{"a rebound name on loopback", false, page("/", "", "evil.example:8080"),
                   WebAnswer::Forbidden},
        AccessCase{"a name that starts like localhost", false,
                   page("/", "", "localhost.evil.example:8080"), WebAnswer::Forbidden},
        AccessCase{"another path", false, page("/index.html", "", "127.0.0.1:8080"),
                   WebAnswer::NotFound},
        AccessCase{"the page with the token", true, page("/", kToken, "192.168.1.5:8080"),
                   WebAnswer::Page},
        AccessCase{"the page without it", true, page("/", "", "192.168.1.5:8080"),
                   WebAnswer::Forbidden},
        AccessCase{"a wrong token", true, page("/", std::string(64, 'b'), "192.168.1.5:8080"),
                   WebAnswer::Forbidden},
        AccessCase{"the token cut short", true, page("/", kToken.substr(1), "192.168.1.5:8080"),
                   WebAnswer::Forbidden},
        AccessCase{"the token and more", true, page("/", kToken + "a", "192.168.1.5:8080"),
                   WebAnswer::Forbidden},
        AccessCase{"another path without the token", true, page("/x", "", "192.168.1.5:8080"),
                   WebAnswer::Forbidden},
        AccessCase{"the socket", true,
                   socket(kToken, "192.168.1.5:8080", "http://192.168.1.5:8080"),
                   WebAnswer::Socket},
        AccessCase{"the socket, Origin in capitals", true,
                   socket(kToken, "kinect.local:8080", "HTTP://Kinect.Local:8080"),
                   WebAnswer::Socket},
        AccessCase{"the socket without the token", true,
                   socket("", "192.168.1.5:8080", "http://192.168.1.5:8080"), WebAnswer::Forbidden},
        AccessCase{"the socket from another site", true,
                   socket(kToken, "192.168.1.5:8080", "http://evil.example"), WebAnswer::Forbidden},
        AccessCase{"the socket from another port", true,
                   socket(kToken, "192.168.1.5:8080", "http://192.168.1.5:8081"),
                   WebAnswer::Forbidden},
        AccessCase{"the socket without an Origin", true, socket(kToken, "192.168.1.5:8080", ""),
                   WebAnswer::Forbidden},
        AccessCase{"the socket over https's Origin", true,
                   socket(kToken, "192.168.1.5:8080", "https://192.168.1.5:8080"),
                   WebAnswer::Forbidden},
        AccessCase{"the eighth viewer", false,
                   socket("", "127.0.0.1:8080", "http://127.0.0.1:8080", 7), WebAnswer::Socket},
        AccessCase{"a ninth viewer", false,
                   socket("", "127.0.0.1:8080", "http://127.0.0.1:8080", 8), WebAnswer::TooMany},
        AccessCase{"a ninth viewer without the token", true,
                   socket("", "192.168.1.5:8080", "http://192.168.1.5:8080", 8),
                   WebAnswer::Forbidden},
        AccessCase{"an upgrade elsewhere", false,
                   socket("", "127.0.0.1:8080", "http://127.0.0.1:8080", 0, "/"),
                   WebAnswer::NotFound}),
    CaseName());

TEST(HostWithoutPort, TakesOffThePort) {
    EXPECT_EQ(hostWithoutPort("localhost:8080"), "localhost");
    EXPECT_EQ(hostWithoutPort("[::1]:8080"), "[::1]");
    // An IPv6 address has colons of its own: cutting at the last one would leave "[:" here, so
    // only a colon after the bracket starts a port.
    EXPECT_EQ(hostWithoutPort("[::1]"), "[::1]");
    EXPECT_EQ(hostWithoutPort("example"), "example");
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    // lstat does not follow a link, so the mode is that of the path itself.
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so an unexpected special bit fails the comparison too.
    return st.st_mode & 07777;
}

TEST(ServeToken, IsMadeOnceOnlyForItsOwnerAndKept) {
    TempDir dir;
    // The kinectFaces folder does not exist yet, so the call has to make it as well as the file.
    const std::string path = dir.path().string() + "/kinectFaces/serve-token";
    std::string error;
    const std::string token = loadOrMakeToken(path, error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(dir.path().string() + "/kinectFaces"), 0700u);
    // The second call must read the file back; a new token here would shut out viewers who hold
    // the old one.
    EXPECT_EQ(loadOrMakeToken(path, error), token);
    EXPECT_EQ(error, "");
    TempDir other;
    // A fresh folder must give a different token, which rules out a fixed or derived value.
    EXPECT_NE(loadOrMakeToken(other.path().string() + "/token", error), token) << "not random";
}

struct BadFile {
    const char* name;
    std::string content;
    mode_t mode;
    std::string reason; // what the error says
};

void PrintTo(const BadFile& c, std::ostream* os) {
    *os << c.name;
}

class RefusedToken : public ::testing::TestWithParam<BadFile> {};

TEST_P(RefusedToken, IsNotUsed) {
    TempDir dir;
    const std::string path = dir.path().string() + "/token";
    // The temporary stream closes at the end of this statement, so the content is on file before
    // the mode is changed and the token read.
    std::ofstream(path) << GetParam().content;
    // The mode is set explicitly because the umask would otherwise shape the one the file was
    // created with.
    ASSERT_EQ(chmod(path.c_str(), GetParam().mode), 0);
    std::string error;
    EXPECT_EQ(loadOrMakeToken(path, error), "");
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

// Each row has one thing wrong. The first two hold 64 hexadecimal digits, so only the mode can
// refuse them, and 0620 shows that group write alone is enough, under the same message as reading.
// The others have mode 0600, so only the content can be the cause.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusedToken,
    ::testing::Values(
        BadFile{"others may read it", std::string(64, 'c') + "\n", 0644, "may be read by others"},
        BadFile{"its group may write it", std::string(64, 'c'), 0620, "may be read by others"},
        BadFile{"too short", "abc\n", 0600, "holds no token"},
        BadFile{"not hexadecimal", std::string(64, 'z'), 0600, "holds no token"},
        BadFile{"empty", "", 0600, "holds no token"}),
    CaseName());

TEST(ServeToken, IsNotReadThroughALink) {
    TempDir dir;
    const std::string target = dir.path().string() + "/elsewhere";
    // The target would do as a token file, with 64 hexadecimal digits and mode 0600, so the link
    // is the only reason left to refuse it.
    std::ofstream(target) << std::string(64, 'd');
    chmod(target.c_str(), 0600);
    const std::string path = dir.path().string() + "/token";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    std::string error;
    EXPECT_EQ(loadOrMakeToken(path, error), "");
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(ServeToken, NamesTheFolderItCannotMake) {
    std::string error;
    // Folders cannot be made under /proc even by root, so this fails whoever runs the test.
    EXPECT_EQ(loadOrMakeToken("/proc/no-such/kinectFaces/token", error), "");
    EXPECT_NE(error.find("cannot make the folder '/proc/no-such/kinectFaces'"), std::string::npos)
        << error;
}

TEST(ServeToken, LivesInTheConfigurationFolder) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before the first setenv, which may change or free the text that getenv pointed to.
    const std::string keep = saved ? saved : "";
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(defaultTokenPath(), "/cfg/kinectFaces/serve-token");
    setenv("XDG_CONFIG_HOME", "relative", 1); // not absolute: ignored, as the rule says
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(defaultTokenPath(), "/home/u/.config/kinectFaces/serve-token");
    // The pointer is only tested for null here, because the copy cannot tell a variable that was
    // unset from one that was empty.
    if (saved)
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

} // namespace
