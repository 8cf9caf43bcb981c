// parse-listing: reads listing bytes on standard input, runs them through the client's listing parser and
// prints one line per entry:
//   flags <TAB> size <TAB> time <TAB> owner/group <TAB> permissions <TAB> name <TAB> link target
// flags are "d" or "-" then "l" or "-"; the time is "-", "YYYY-MM-DD", "YYYY-MM-DD HH:MM" or
// "YYYY-MM-DD HH:MM:SS" in local time, as precise as the listing gave it. A failed listing prints "failed".
// Tabs, line ends, backslashes and other control characters in texts are written as C escapes.
#include "enginehelpers.h"
#include "listingparser.h"

#include <wx/init.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Filled by main from the arguments and then passed on unchanged. An untouched today stays
// invalid, which Prepare takes as "leave the parser's own date".
struct COptions {
    int type{DEFAULT};
    wxDateTime today;
    int timezoneOffset{};
    long long timeOffset{};
    bool lines{};
    int chunkSize{4096};
    bool splitCheck{};
    bool bench{};
    bool readersOnly{};
    bool oneThread{};
    size_t listingLines{}; // with --bench: lines per listing, 0 for one listing of everything
};

void Usage() {
    std::fprintf(stderr,
                 "usage: parse-listing [--type N] [--today YYYY-MM-DD] [--tz-offset MINUTES] [--time-offset MS]\n"
                 "                     [--lines] [--chunk BYTES] [--split-check] [--bench] [--readers-only]\n"
                 "                     [--one-thread]\n"
                 "  --type N         server type (0 default, 1 Unix, 2 VMS, 3 DOS, 4 MVS, 5 VxWorks, 6 z/VM,\n"
                 "                   7 HP NonStop, 8 DOS with virtual paths, 9 Cygwin)\n"
                 "  --today DATE     the local date against which dates without a year are placed\n"
                 "  --tz-offset M    the server record's timezone offset in minutes\n"
                 "  --time-offset MS the server clock offset the parser adds to some formats\n"
                 "  --lines          feed each input line as text, as the SFTP helper's listing arrives\n"
                 "  --chunk BYTES    size of the byte chunks fed to the parser (default 4096)\n"
                 "  --split-check    also cut the input at every offset into two chunks; exit 3 on a difference\n"
                 "  --bench          print only counts and the parse time\n"
                 "  --readers-only   no direct read of plain ls -l lines: every line goes through the format readers\n"
                 "  --one-thread     no read-ahead thread: every line is read on the feeding thread\n"
                 "  --listing-lines N  with --bench: parse the input as listings of N lines each\n");
}

// Keeps each entry on one line with a fixed number of tab-separated columns, whatever its texts
// contain. The backslash is doubled so that a name holding a real backslash and t cannot be
// confused with one holding a tab.
void AppendEscaped(std::string& out, const wxString& text) {
    for (wxChar c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case 0:
            out += "\\0";
            break;
        default:
            // The control characters without a case of their own, and DEL, become hexadecimal:
            // 0x1B is written as \x1B.
            if (c < 0x20 || c == 0x7F) {
                char buf[12]; // room for any unsigned value, so that the compiler sees no truncation
                std::snprintf(buf, sizeof(buf), "\\x%02X", static_cast<unsigned int>(c));
                out += buf;
            } else {
                wxString one(c);
                wxScopedCharBuffer utf8 = one.utf8_str();
                out.append(utf8.data(), utf8.length());
            }
        }
    }
}

// The text form that main prints and that the split check compares, so a field left out here would
// also go unnoticed there. A listing without entries gives an empty string, distinct from a failed
// one.
std::string FormatListing(const CDirListing& listing) {
    if (listing.m_failed)
        return "failed\n";
    std::string out;
    for (unsigned int i = 0; i < listing.GetEntryCount(); ++i) {
        const CDirentry& entry = listing[i];
        out += entry.is_dir() ? 'd' : '-';
        out += entry.is_link() ? 'l' : '-';
        out += '\t';
        out += std::to_string(static_cast<long long>(entry.size));
        out += '\t';
        // The finest precision is asked for first, since an entry with seconds would otherwise be
        // cut to minutes. An entry that has a date flag but no valid time still prints "-".
        if (!entry.has_date() || !entry.time.IsValid())
            out += '-';
        else if (entry.has_seconds())
            out += entry.time.Format(wxT("%Y-%m-%d %H:%M:%S")).utf8_str().data();
        else if (entry.has_time())
            out += entry.time.Format(wxT("%Y-%m-%d %H:%M")).utf8_str().data();
        else
            out += entry.time.Format(wxT("%Y-%m-%d")).utf8_str().data();
        out += '\t';
        AppendEscaped(out, entry.ownerGroup);
        out += '\t';
        AppendEscaped(out, entry.permissions);
        out += '\t';
        AppendEscaped(out, entry.name);
        out += '\t';
        AppendEscaped(out, entry.target);
        out += '\n';
    }
    return out;
}

CServerRecord MakeServer(const COptions& options) {
    // Nothing connects to this address; the record only carries the type and timezone offset to
    // the parser. The cast relies on main having checked the type's range.
    CServerRecord server(FTP, static_cast<ServerTypeId>(options.type), wxT("127.0.0.1"), 21);
    server.SetTimezoneOffset(options.timezoneOffset);
    return server;
}

// Called on a new parser before any input is fed. RunParse and the split check share it, so their
// results differ only by how the input was cut. Two options are negated because they switch off
// what the setters switch on.
void Prepare(CListingParser& parser, const COptions& options) {
    parser.SetTimeOffset(options.timeOffset);
    parser.SetDirectUnixLines(!options.readersOnly);
    parser.SetReadAhead(!options.oneThread);
    if (options.today.IsValid())
        parser.SetCurrentDate(options.today);
}

// The parser takes over the buffer, so each chunk is copied into an array of its own and the input
// stays intact for the next parse. The length must fit in an int.
void FeedChunk(CListingParser& parser, const char* data, size_t length) {
    // The split check passes an empty chunk at its first and last cut; the buffer then has one
    // unused byte.
    std::unique_ptr<char[]> buffer(new char[length ? length : 1]);
    std::memcpy(buffer.get(), data, length);
    parser.FeedBytes(std::move(buffer), static_cast<int>(length));
}

} // namespace

// Kept out of line so that a profiler can count this function alone.
__attribute__((noinline)) CDirListing RunParse(const std::string& input, const COptions& options) {
    CListingParser parser(MakeServer(options));
    Prepare(parser, options);
    // Text lines go in without their line ends: "a\r\nb" is fed as "a" and "b". A last line
    // without a line feed is still fed, and a final line feed adds no empty line after it.
    if (options.lines) {
        size_t start = 0;
        while (start < input.size()) {
            size_t end = input.find('\n', start);
            if (end == std::string::npos)
                end = input.size();
            size_t stop = end;
            // The test against start keeps an empty line from looking at the byte before it.
            if (stop > start && input[stop - 1] == '\r')
                --stop;
            parser.FeedLine(wxString::FromUTF8(input.data() + start, stop - start));
            start = end + 1;
        }
    } else {
        // With the default size, 10000 bytes go in as 4096, 4096 and 1808. A chunk size of 0 would
        // never advance, which is why main refuses it.
        for (size_t pos = 0; pos < input.size(); pos += static_cast<size_t>(options.chunkSize))
            FeedChunk(parser, input.data() + pos, std::min(static_cast<size_t>(options.chunkSize), input.size() - pos));
    }
    return parser.BuildListing(CServerPath(wxT("/"), UNIX));
}

int main(int argc, char** argv) {
    COptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the argument after the current option and moves i past it, so the loop does not
        // read it as an option. Ends the program with 2 if there is none.
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--type") {
            options.type = std::atoi(value());
            if (options.type < 0 || options.type >= SERVERTYPE_MAX) {
                std::fprintf(stderr, "parse-listing: no such server type\n");
                return 2;
            }
        } else if (arg == "--today") {
            const char* text = value();
            int y, m, d;
            // The date is only looked at once all three numbers were read, so y, m and d are set
            // by then. The month is passed counted from 0: 2024-03-05 goes in as 2024, 2, 5.
            if (std::sscanf(text, "%d-%d-%d", &y, &m, &d) != 3 || !VerifyAndSetDate(options.today, y, m - 1, d)) {
                std::fprintf(stderr, "parse-listing: bad date %s\n", text);
                return 2;
            }
        } else if (arg == "--tz-offset")
            options.timezoneOffset = std::atoi(value());
        else if (arg == "--time-offset")
            options.timeOffset = std::atoll(value());
        else if (arg == "--lines")
            options.lines = true;
        else if (arg == "--chunk") {
            options.chunkSize = std::atoi(value());
            if (options.chunkSize <= 0) {
                std::fprintf(stderr, "parse-listing: bad chunk size\n");
                return 2;
            }
        } else if (arg == "--split-check")
            options.splitCheck = true;
        else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--bench")
            options.bench = true;
        else if (arg == "--readers-only")
            options.readersOnly = true;
        else if (arg == "--one-thread")
            options.oneThread = true;
        else if (arg == "--listing-lines")
            options.listingLines = static_cast<size_t>(std::atoll(value()));
        else {
            Usage();
            return 2;
        }
    }

    // Lives until main returns, so the toolkit outlasts every parser made below. It comes after
    // the options, so --help and bad arguments end without it.
    wxInitializer initializer;
    if (!initializer.IsOk()) {
        std::fprintf(stderr, "parse-listing: wxBase failed to initialise\n");
        return 1;
    }
    wxLog::EnableLogging(false);

    std::string input;
    char buffer[65536];
    // Appends by count, so zero bytes in the input are kept. Ends at the first read that returns
    // nothing.
    for (size_t n; (n = std::fread(buffer, 1, sizeof(buffer), stdin)) > 0;)
        input.append(buffer, n);

    // Returns before the listing is printed, so --split-check has no effect together with --bench.
    if (options.bench) {
        // The input is cut into listings beforehand, so that only parsing is timed.
        std::vector<std::string> parts;
        if (!options.listingLines)
            parts.push_back(std::move(input));
        else {
            size_t start = 0;
            while (start < input.size()) {
                size_t end = start;
                // Moves end past up to listingLines line feeds, so each part keeps its line ends.
                // With 2 lines per listing, "a\nb\nc\n" becomes "a\nb\n" and "c\n"; the last part
                // may be shorter.
                for (size_t n = 0; n < options.listingLines && end < input.size(); ++n) {
                    size_t lf = input.find('\n', end);
                    end = lf == std::string::npos ? input.size() : lf + 1;
                }
                parts.push_back(input.substr(start, end - start));
                start = end;
            }
            input.clear();
        }
        size_t lines = 0;
        // Counts line feeds, outside the timed section; a last line without one is not included.
        for (const std::string& part : parts)
            lines += static_cast<size_t>(std::count(part.begin(), part.end(), '\n'));

        size_t entries = 0;
        auto start = std::chrono::steady_clock::now();
        // The time covers all of RunParse: making the parser, copying the chunks and building the
        // listing.
        for (const std::string& part : parts)
            entries += RunParse(part, options).GetEntryCount();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("lines=%zu listings=%zu entries=%zu seconds=%.3f lines_per_second=%.0f\n", lines, parts.size(),
                    entries, seconds, seconds > 0 ? lines / seconds : 0.0);
        return 0;
    }

    // Parsed with the chosen chunk size or as lines; the split check below measures every cut
    // against this text.
    std::string reference = FormatListing(RunParse(input, options));
    std::fwrite(reference.data(), 1, reference.size(), stdout);

    // Cuts only make sense for bytes, so the check is skipped with --lines.
    if (options.splitCheck && !options.lines) {
        // Both ends are included: 100 bytes give 101 cuts, the first and last with one empty half.
        // Every cut parses the whole input again with a new parser, so the work grows with the
        // square of the input size. The first difference ends the check.
        for (size_t cut = 0; cut <= input.size(); ++cut) {
            CListingParser parser(MakeServer(options));
            Prepare(parser, options);
            FeedChunk(parser, input.data(), cut);
            FeedChunk(parser, input.data() + cut, input.size() - cut);
            std::string split = FormatListing(parser.BuildListing(CServerPath(wxT("/"), UNIX)));
            if (split != reference) {
                std::fprintf(stderr, "parse-listing: cutting the input at byte %zu changes the listing:\n%s", cut,
                             split.c_str());
                return 3;
            }
        }
    }
    return 0;
}
