/*
 * Turns command-line arguments into service options, and supplies the help text and the default
 * data directory. A table maps each option name to a rule that says whether it takes a value and a
 * function that checks the text and stores it. The parser walks the arguments from left to right,
 * finds the value, and calls that function. It stops at the first error or help request, and the
 * options are handed out only when every argument was accepted. Repeating an option replaces its
 * earlier value, except for the two pattern rules, which add up.
 */
#include "service_options.h"

#include <charconv>
#include <cstdlib>
#include <functional>
#include <map>

namespace orvanta::demo {

// A plain latency of 0 ms counts as no fault, but a pattern rule counts even when its delay is 0,
// because only the presence of rules is tested. A new kind of fault has to be added to this
// expression as well.
bool FaultOptions::any() const
{
    return latency.count() > 0 || !latencyRules.empty() || !statusRules.empty() || dropAfterBytes
           || omitContentLength;
}

namespace {

// Reads a whole number that must fill the entire text and lie within both bounds, inclusive. "80"
// is accepted for a range of 0 to 65535, while "80x", " 80", "+80", an empty text and "70000" all
// give none.
template<typename T>
std::optional<T> parseNumber(std::string_view text, T minimum, T maximum)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit and still reports success, so the
    // end pointer has to be compared too. A number too large for T is reported through the error
    // code, not wrapped around.
    if (error != std::errc() || end != text.data() + text.size() || value < minimum
        || value > maximum)
        return std::nullopt;
    return value;
}

// One option of the table. The parser uses takesValue to decide whether to consume the next
// argument, so a wrong flag here would also shift the reading of the arguments after it.
struct OptionSpec
{
    bool takesValue;
    // Each function checks before it stores, so a refused value leaves the options as they were. A
    // non-empty return text ends the parsing.
    std::function<std::string(ServiceOptions &, const std::string &)> apply; // error text or empty
};

// The table outlives this function's locals, so its lambdas may capture them only by value. A new
// option needs an entry here and a line in the usage text, which is written by hand.
std::map<std::string, OptionSpec, std::less<>> optionTable()
{
    std::map<std::string, OptionSpec, std::less<>> table;
    // Makes the rule for a plain text option from a pointer to the member it fills. Any text is
    // accepted, the empty one included, so an empty --notes clears the notes.
    const auto text = [](std::string ServiceOptions::*field) {
        return OptionSpec{true, [field](ServiceOptions &o, const std::string &v) {
                              o.*field = v;
                              return std::string();
                          }};
    };
    table["--host"] = {true, [](ServiceOptions &o, const std::string &v) {
                           if (v.empty())
                               return std::string("--host needs an address");
                           o.host = v;
                           return std::string();
                       }};
    table["--port"] = {true, [](ServiceOptions &o, const std::string &v) {
                           // 0 is allowed on purpose: it asks for a free port. 65535 is the
                           // highest port number there is.
                           const auto port = parseNumber<int>(v, 0, 65535);
                           if (!port)
                               return std::string("--port needs a number from 0 to 65535");
                           o.port = *port;
                           return std::string();
                       }};
    table["--data-dir"] = {true, [](ServiceOptions &o, const std::string &v) {
                               if (v.empty())
                                   return std::string("--data-dir needs a directory");
                               o.dataDir = v;
                               return std::string();
                           }};
    table["--music-dir"] = {true, [](ServiceOptions &o, const std::string &v) {
                                if (v.empty())
                                    return std::string("--music-dir needs a directory");
                                o.musicDir = std::filesystem::path(v);
                                return std::string();
                            }};
    table["--demo-password"] = {true, [](ServiceOptions &o, const std::string &v) {
                                    if (v.size() < 8)
                                        return std::string(
                                            "--demo-password needs at least 8 characters");
                                    o.demoPassword = v;
                                    return std::string();
                                }};
    table["--demo-totp-secret"] = {
        true, [](ServiceOptions &o, const std::string &v) {
            std::string secret;
            // Brings the secret to one form before it is checked: blanks and '=' padding are
            // dropped and lowercase letters are raised by subtracting 32, the ASCII distance from
            // 'a' to 'A'. "abcd ef==" becomes "ABCDEF".
            for (const char c : v) {
                if (c != ' ' && c != '=')
                    secret.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c);
            }
            // The length is measured after the cleaning, so blanks and padding do not count.
            // Base32 carries 5 bits per character, so 16 characters make 80 bits. Its alphabet has
            // no 0, 1, 8 or 9.
            if (secret.size() < 16
                || secret.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567")
                       != std::string::npos)
                return std::string(
                    "--demo-totp-secret needs base32 text of at least 16 characters");
            o.demoTotpSecret = secret;
            return std::string();
        }};
    table["--catalogue-size"] = {true, [](ServiceOptions &o, const std::string &v) {
                                     const auto size = parseNumber<int>(v, 0, 2000);
                                     if (!size)
                                         return std::string(
                                             "--catalogue-size needs a number from 0 to 2000");
                                     o.catalogueSize = *size;
                                     return std::string();
                                 }};
    table["--track-seconds"] = {
        true, [](ServiceOptions &o, const std::string &v) {
            // A single number is allowed as well: without a colon, find returns npos, the first
            // substr takes the whole text, and the maximum reuses it, so "180" means 180 to 180.
            // "90:200" splits into 90 and 200, and "90:" fails because the second part is empty.
            const auto colon = v.find(':');
            const std::string minText = v.substr(0, colon);
            const std::string maxText = colon == std::string::npos ? minText : v.substr(colon + 1);
            const auto low = parseNumber<int>(minText, 10, 900);
            const auto high = parseNumber<int>(maxText, 10, 900);
            // Equal ends are accepted and give a fixed length; only a reversed range such as
            // 200:90 is refused here, along with parts that did not parse.
            if (!low || !high || *low > *high)
                return std::string("--track-seconds needs MIN:MAX seconds, 10 to 900");
            o.trackSecondsMin = *low;
            o.trackSecondsMax = *high;
            return std::string();
        }};
    table["--jobs"] = {true, [](ServiceOptions &o, const std::string &v) {
                           const auto jobs = parseNumber<int>(v, 0, 64);
                           if (!jobs)
                               return std::string("--jobs needs a number from 0 to 64");
                           o.jobs = *jobs;
                           return std::string();
                       }};
    table["--threads"] = {true, [](ServiceOptions &o, const std::string &v) {
                              // The minimum is 1, unlike for --jobs, where 0 is a permitted value.
                              const auto threads = parseNumber<int>(v, 1, 256);
                              if (!threads)
                                  return std::string("--threads needs a number from 1 to 256");
                              o.threads = *threads;
                              return std::string();
                          }};
    table["--latest-build"] = {true, [](ServiceOptions &o, const std::string &v) {
                                   // The type is given explicitly because the literal bounds are
                                   // int and would otherwise make T an int. The upper bound still
                                   // fits a signed 32-bit integer, whose maximum is 2147483647.
                                   const auto build = parseNumber<std::int64_t>(v, 0,
                                                                                2'000'000'000);
                                   if (!build)
                                       return std::string("--latest-build needs a whole number");
                                   o.latestBuild = *build;
                                   return std::string();
                               }};
    table["--min-build"] = {true, [](ServiceOptions &o, const std::string &v) {
                                const auto build = parseNumber<std::int64_t>(v, 0, 2'000'000'000);
                                if (!build)
                                    return std::string("--min-build needs a whole number");
                                o.minBuild = *build;
                                return std::string();
                            }};
    table["--latest-version"] = text(&ServiceOptions::latestVersion);
    table["--notes"] = text(&ServiceOptions::notes);
    // The file is checked while parsing, so a mistyped path stops the start instead of showing up
    // later as a failed download. The error_code overload reports a missing or unreadable path as
    // false rather than throwing.
    table["--setup-file"] = {true, [](ServiceOptions &o, const std::string &v) {
                                 std::error_code error;
                                 if (v.empty() || !std::filesystem::is_regular_file(v, error))
                                     return std::string("--setup-file needs an existing file");
                                 o.setupFile = std::filesystem::path(v);
                                 return std::string();
                             }};
    // Creates the Linux record the first time one of its options is accepted, so the four options
    // can come in any order and fill the same record. The existence of the record is what makes
    // the version route announce a "linux" member, so call this only after the value has passed
    // its check.
    const auto linuxBuild = [](ServiceOptions &o) -> ServiceOptions::LinuxBuild & {
        if (!o.linuxBuild)
            o.linuxBuild.emplace();
        return *o.linuxBuild;
    };
    table["--linux-latest-build"] = {
        true, [linuxBuild](ServiceOptions &o, const std::string &v) {
            const auto build = parseNumber<std::int64_t>(v, 0, 2'000'000'000);
            if (!build)
                return std::string("--linux-latest-build needs a whole number");
            // Reached only for a valid number, so a refused value does not leave an empty Linux
            // record behind.
            linuxBuild(o).latestBuild = *build;
            return std::string();
        }};
    table["--linux-min-build"] = {
        true, [linuxBuild](ServiceOptions &o, const std::string &v) {
            const auto build = parseNumber<std::int64_t>(v, 0, 2'000'000'000);
            if (!build)
                return std::string("--linux-min-build needs a whole number");
            linuxBuild(o).minBuild = *build;
            return std::string();
        }};
    table["--linux-latest-version"] = {true, [linuxBuild](ServiceOptions &o, const std::string &v) {
                                           linuxBuild(o).latestVersion = v;
                                           return std::string();
                                       }};
    // Only the installer itself must exist. A .p7s file beside it is optional and is looked for
    // when it is requested.
    table["--linux-setup-file"] = {true, [linuxBuild](ServiceOptions &o, const std::string &v) {
                                       std::error_code error;
                                       if (v.empty() || !std::filesystem::is_regular_file(v, error))
                                           return std::string(
                                               "--linux-setup-file needs an existing file");
                                       linuxBuild(o).setupFile = std::filesystem::path(v);
                                       return std::string();
                                   }};
    table["--public-url"] = {true, [](ServiceOptions &o, const std::string &v) {
                                 // rfind with position 0 tests only the start of the text, so both
                                 // lines are prefix checks. An empty text fails them too.
                                 if (v.rfind("http://", 0) != 0 && v.rfind("https://", 0) != 0)
                                     return std::string(
                                         "--public-url needs an http:// or https:// origin");
                                 o.publicUrl = v;
                                 // Links are made by appending a path that starts with a slash,
                                 // such as /downloads/, so trailing slashes are removed to avoid a
                                 // double one.
                                 while (!o.publicUrl.empty() && o.publicUrl.back() == '/')
                                     o.publicUrl.pop_back();
                                 return std::string();
                             }};
    // A flag: the parser refuses a value for it and passes an empty string, which the function
    // ignores.
    table["--verbose"] = {false, [](ServiceOptions &o, const std::string &) {
                              o.verbose = true;
                              return std::string();
                          }};
    table["--fault-latency"] = {true, [](ServiceOptions &o, const std::string &v) {
                                    const auto ms = parseNumber<int>(v, 0, 120000);
                                    if (!ms)
                                        return std::string(
                                            "--fault-latency needs milliseconds, 0 to 120000");
                                    o.faults.latency = std::chrono::milliseconds(*ms);
                                    return std::string();
                                }};
    table["--fault-latency-for"] = {
        true, [](ServiceOptions &o, const std::string &v) {
            // Splits at the last '=', so the pattern itself may contain one: "/a=b=50" gives the
            // pattern "/a=b" and 50 ms.
            const auto equals = v.rfind('=');
            const auto ms = equals == std::string::npos
                                ? std::nullopt
                                : parseNumber<int>(v.substr(equals + 1), 0, 120000);
            // The test of ms comes first because it also covers a missing '='. After it the text
            // is known to be non-empty, so looking at its first character is valid.
            if (!ms || equals == 0 || v[0] != '/')
                return std::string("--fault-latency-for needs /PATH-PATTERN=MS, e.g. "
                                   "/api/mobile/stream/*=3000");
            // Appended rather than assigned, which is what lets the option be given several times.
            o.faults.latencyRules.push_back({v.substr(0, equals), std::chrono::milliseconds(*ms)});
            return std::string();
        }};
    table["--fault-status"] = {
        true, [](ServiceOptions &o, const std::string &v) {
            // The same split at the last '=' as for the latency rules: "/api/mobile/home=500"
            // gives the path pattern and status 500. The range 100 to 599 covers the five HTTP
            // status classes.
            const auto equals = v.rfind('=');
            const auto status = equals == std::string::npos
                                    ? std::nullopt
                                    : parseNumber<int>(v.substr(equals + 1), 100, 599);
            if (!status || equals == 0 || v[0] != '/')
                return std::string(
                    "--fault-status needs /PATH-PATTERN=STATUS, e.g. /api/mobile/home=500");
            o.faults.statusRules.push_back({v.substr(0, equals), *status});
            return std::string();
        }};
    table["--fault-drop-after"] = {
        true, [](ServiceOptions &o, const std::string &v) {
            // The bound is 2 to the power of 40 bytes, 1 TiB. The 1 has to be 64 bits wide before
            // the shift, because shifting a 32-bit int by 40 is undefined.
            const auto bytes = parseNumber<std::uint64_t>(v, 0, std::uint64_t{1} << 40);
            if (!bytes)
                return std::string("--fault-drop-after needs a byte count");
            o.faults.dropAfterBytes = *bytes;
            return std::string();
        }};
    table["--fault-no-content-length"] = {false, [](ServiceOptions &o, const std::string &) {
                                              o.faults.omitContentLength = true;
                                              return std::string();
                                          }};
    return table;
}

} // namespace

// Expects the arguments without the program name, since the first element is already read as an
// option. The caller has to look at help and error before it uses the options.
CommandLine parseCommandLine(const std::vector<std::string> &arguments)
{
    CommandLine result;
    // Filled on the side and moved into the result at the very end, so a failed parse does not
    // hand out half-set options.
    ServiceOptions options;
    const auto table = optionTable();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        // The first stop wins: "--help --bad" shows the help, while "--bad --help" reports the
        // unknown option. A --help that follows an option waiting for its value is consumed as
        // that value and never gets here.
        if (argument == "--help" || argument == "-h") {
            result.help = true;
            return result;
        }
        std::string name = argument;
        std::optional<std::string> value;
        // Splits at the first '=', so later ones stay in the value: "--fault-status=/a=500" gives
        // the name --fault-status and the value "/a=500". Arguments that do not start with two
        // dashes are not split and fail the lookup whole.
        if (const auto equals = argument.find('=');
            argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            // "--notes=" gives a value that is present but empty. That is not the same as no
            // value, so the next argument is left alone.
            value = argument.substr(equals + 1);
        }
        const auto found = table.find(name);
        if (found == table.end()) {
            result.error = "unknown option: " + name;
            return result;
        }
        if (found->second.takesValue && !value) {
            if (i + 1 >= arguments.size()) {
                result.error = name + " needs a value";
                return result;
            }
            // The next argument is taken whatever it looks like, even when it starts with dashes.
            // Moving i forward keeps the loop from reading it again as an option.
            value = arguments[++i];
        } else if (!found->second.takesValue && value) {
            result.error = name + " takes no value";
            return result;
        }
        // The options are changed in place as each argument is accepted, so of two equal options
        // the later one wins. Flags get an empty string in place of a value.
        if (std::string error = found->second.apply(options, value.value_or(std::string()));
            !error.empty()) {
            result.error = error;
            return result;
        }
    }
    result.options = std::move(options);
    return result;
}

// A raw string, printed with its line breaks and blanks as they stand here. The defaults it quotes
// are plain text, so a changed default or limit has to be changed here by hand.
std::string usageText()
{
    return R"(Usage: orvanta-demo-service [options]

The reference backend of the Orvanta desktop client: accounts, a generated music
catalogue, audio streams, transition plans and update information.

Network
  --host ADDRESS            address to listen on (default 127.0.0.1)
  --port PORT               port to listen on; 0 picks a free one (default 8787)
  --public-url ORIGIN       origin used in absolute links such as setup_url
                            (default http://HOST:PORT with the real port)
  --threads N               request threads (default 16)
  --verbose                 log one line per request (method, path, status)

Data and catalogue
  --data-dir DIR            database and generated library (default
                            $XDG_DATA_HOME/orvanta-demo-service or
                            ~/.local/share/orvanta-demo-service)
  --music-dir DIR           also import the audio files of DIR (tags and length
                            read with FFmpeg); with --catalogue-size 0 only these
  --catalogue-size N        generated tracks (default 60; 0 for none)
  --track-seconds MIN:MAX   length range of generated tracks (default 120:240)
  --jobs N                  threads that generate the library (default: one per core)

Demo accounts
  --demo-password TEXT      password of the seeded accounts (default orvanta-demo)
  --demo-totp-secret BASE32 TOTP secret of 2fa@orvanta.local (default is printed
                            at start and given in the README)

Updates
  --latest-build N          newest Windows build offered (default 1)
  --latest-version TEXT     its version name (default 0.1.0)
  --min-build N             builds below this must update (default 0)
  --setup-file FILE         installer served as that build's setup_url
  --notes TEXT              release notes
  --linux-latest-build N, --linux-latest-version TEXT, --linux-min-build N
                            the same for the "linux" member, which is announced
                            only when one of these options is given
  --linux-setup-file FILE   Linux installer served as that member's setup_url;
                            FILE.p7s, when it exists, is served at setup_url.p7s

Fault injection (for tests; all off by default)
  --fault-latency MS        delay every request by MS milliseconds
  --fault-latency-for PATTERN=MS
                            delay requests to paths matching PATTERN by MS
                            milliseconds more; may be given more than once
  --fault-status PATTERN=STATUS
                            answer STATUS for paths matching PATTERN ('*' is a
                            wildcard); may be given more than once
  --fault-drop-after BYTES  close audio and installer downloads after BYTES
  --fault-no-content-length send audio and installer bodies without
                            Content-Length (chunked; Range is then ignored)

  --help                    show this text

Once it accepts connections it prints "listening on http://HOST:PORT" and then
one line per demo account on standard output.
)";
}

// Only works out a path and creates nothing. The candidates are tried in order: the XDG data
// directory, the home directory, then the working directory.
std::filesystem::path defaultDataDir()
{
    // getenv returns null for an unset variable, so that test comes first. Looking for a leading
    // slash skips an empty value as well as a relative path, which would otherwise depend on where
    // the service was started.
    if (const char *xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return std::filesystem::path(xdg) / "orvanta-demo-service";
    if (const char *home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".local" / "share" / "orvanta-demo-service";
    // The last resort depends on the current directory, so a start from another directory uses
    // another database and library.
    return std::filesystem::current_path() / "orvanta-demo-data";
}

} // namespace orvanta::demo
