/*
 * Describes each environment variable as a compile-time constant: its name, the text that stands
 * in when it is unset or empty, and its help text. Get takes such a constant and returns plain
 * text, so turning it into a number, size or duration is left to the caller. kAll repeats the
 * constants in listing order; a new constant does not enter it by itself and has to be added there
 * as well.
 */
#pragma once

#include <span>
#include <string>
#include <string_view>

// Every setting of the process, read from the environment: its name, its default and what it
// means. --help and the README list exactly these.
namespace tavelin::settings {

// All three members are string views and the constants fill them by position, so swapped texts
// would still compile. The views own nothing; they point at string literals, which live as long as
// the program.
struct Setting {
  std::string_view name;
  // The value an unset or empty variable stands for.
  std::string_view fallback;
  // Written as adjacent literals that the compiler joins, so each piece but the last has to end
  // with its own space.
  std::string_view meaning;
};

// The range starts at 1, so 0, which would let the system pick a free port, is not a valid value.
inline constexpr Setting kPort{"PORT", "8080",
                               "TCP port to listen on: a whole decimal number of 1-65535 with an "
                               "optional sign; anything else refuses to start (status 2)"};
inline constexpr Setting kListenAddr{
    "LISTEN_ADDR", "",
    "IP address to listen on (e.g. 127.0.0.1 or ::1); empty: every local address; anything else "
    "refuses to start"};
inline constexpr Setting kWebdavURL{
    "WEBDAV_URL", "https://cloud.tavelin.de/remote.php/dav/files/test/website",
    "base URL of the WebDAV content share (a path as it reads, not percent-encoded; user "
    "information in it is ignored)"};
// Since an empty variable counts as unset, setting it to nothing gives "test", not an empty user
// name.
inline constexpr Setting kWebdavUser{"WEBDAV_USER", "test", "user name for the share"};
// With an empty fallback, Get returns the same text for a missing password and for an empty one.
inline constexpr Setting kTestPW{"TEST_PW", "",
                                 "password for the share, read once at start; never logged"};
// The order of precedence is this file, then test_pw in CREDENTIALS_DIRECTORY, then TEST_PW.
inline constexpr Setting kTestPWFile{
    "TEST_PW_FILE", "",
    "file holding the share's password (a final newline is dropped); wins over the credential "
    "and TEST_PW; an unreadable file refuses to start"};
inline constexpr Setting kValkeyAddr{
    "VALKEY_ADDR", "127.0.0.1:6379",
    "host:port of the Valkey cache; one that does not answer (at start or later) is used as "
    "soon as it does, the share answering alone meanwhile"};
inline constexpr Setting kValkeyPassword{
    "VALKEY_PASSWORD", "", "password for the cache (AUTH when not empty); never logged"};
inline constexpr Setting kValkeyPasswordFile{
    "VALKEY_PASSWORD_FILE", "",
    "file holding the cache's password (a final newline is dropped); wins over the credential "
    "and VALKEY_PASSWORD; an unreadable file refuses to start"};
// systemd sets this variable itself for a service that is given credentials, so it is rarely
// written by hand.
inline constexpr Setting kCredentialsDirectory{
    "CREDENTIALS_DIRECTORY", "",
    "systemd's credentials folder: its files test_pw and valkey_password, where present, hold "
    "the passwords (over TEST_PW and VALKEY_PASSWORD)"};
// Empty has two meanings, depending on PAGE_CONTENT, so the fallback alone does not tell which
// keys are used.
inline constexpr Setting kValkeyKeyPrefix{
    "VALKEY_KEY_PREFIX", "",
    "text put before every cache key (e.g. site-a:), so that sites on one Valkey keep apart; "
    "empty: the keys as they are, or with PAGE_CONTENT=markdown a prefix naming the share"};
inline constexpr Setting kPageContent{
    "PAGE_CONTENT", "sample",
    "what a content page shows: sample (the same fixed sample page for every page folder) or "
    "markdown (the folder's own text and cover, with not-found pages, a head per page and "
    "/sitemap.xml); anything else is an ERROR line at start, then sample"};
// The same amount as memory::kDefaultBufferLimit, 512 * 1048576 = 536870912 bytes; a change to one
// default leaves the other as it was. The suffixes are those that memory::ParseByteSize accepts.
inline constexpr Setting kBufferBudget{
    "BUFFER_BUDGET", "512MiB",
    "bytes the whole process may hold in buffers for requests being read (digits, optionally "
    "followed by KiB, MiB or GiB); a request that would pass it gets 503"};
// 8 * 1048576 = 8388608 bytes, a sixty-fourth of the default BUFFER_BUDGET.
inline constexpr Setting kContentLimit{
    "CONTENT_LIMIT", "8MiB",
    "largest content file read as a page's text (digits, optionally followed by KiB, MiB or "
    "GiB); a larger one, by its folder's listing, fails its page unread"};
// Polling is turned off by an explicit 0; an empty variable brings back the 10s default.
inline constexpr Setting kSharePoll{
    "SHARE_POLL", "10s",
    "with PAGE_CONTENT=markdown, how often the share is looked at for changes, which are then "
    "read and kept at once (e.g. 10s); 0: never, and kept values expire after 300 s"};
// 168 hours are seven days, or 60480 polls at the default SHARE_POLL of 10 s.
inline constexpr Setting kStaleLimit{
    "STALE_LIMIT", "168h",
    "with PAGE_CONTENT=markdown and SHARE_POLL, how long the last values read from the share are "
    "kept and served while the share fails (e.g. 168h)"};
inline constexpr Setting kAdminAddr{
    "ADMIN_ADDR", "",
    "host:port of the health, readiness and metrics listener (e.g. 127.0.0.1:9090); empty: none"};
inline constexpr Setting kShutdownGrace{
    "SHUTDOWN_GRACE", "",
    "on SIGTERM, time the requests in flight get to finish (e.g. 10s); empty: end at once"};
// The fallback stays empty because the default differs between start-up and later, which no single
// level name could express.
inline constexpr Setting kLogLevel{
    "LOG_LEVEL", "",
    "lowest level logged: debug, info, warn or error; empty: info during start-up, debug after"};
// The fallback is a macro of the same name as the variable, which the build has to define as a
// string literal; the quoted name beside it is not expanded. The default origin is therefore fixed
// when the program is compiled, and the variable overrides it at run time.
inline constexpr Setting kSiteOrigin{
    "TAVELIN_SITE_ORIGIN", TAVELIN_SITE_ORIGIN,
    "the site's public origin (http or https, a host and an optional port) in robots.txt, "
    "canonical addresses and the sitemap; anything else refuses to start"};
inline constexpr Setting kAccessLog{
    "ACCESS_LOG", "",
    "json or combined: one access line per answer on standard output; empty: none"};
// It bears on the access log alone, so it changes nothing there while ACCESS_LOG is empty.
inline constexpr Setting kTrustedProxies{
    "TRUSTED_PROXIES", "",
    "comma-separated addresses and CIDRs of proxies whose X-Forwarded-For names the client in "
    "the access log; empty: none"};

// In the order --help and the README list them.
inline constexpr Setting kAll[] = {kPort,
                                   kListenAddr,
                                   kWebdavURL,
                                   kWebdavUser,
                                   kTestPW,
                                   kTestPWFile,
                                   kValkeyAddr,
                                   kValkeyPassword,
                                   kValkeyPasswordFile,
                                   kCredentialsDirectory,
                                   kValkeyKeyPrefix,
                                   kPageContent,
                                   kBufferBudget,
                                   kContentLimit,
                                   kSharePoll,
                                   kStaleLimit,
                                   kAdminAddr,
                                   kShutdownGrace,
                                   kLogLevel,
                                   kSiteOrigin,
                                   kAccessLog,
                                   kTrustedProxies};

// The setting's value in the environment; its fallback when the variable is unset or empty.
std::string Get(const Setting& setting);

// One line per setting: its name, its default and its meaning.
std::string Describe();

}  // namespace tavelin::settings
