// Utility library: reading a named file whole.
//
// FetchFile::fetch reads the one file it is named and nothing else: no search
// path, no include or entity processing, no network. It answers the empty
// string for every file it cannot give whole:
//   - an empty name, or a name holding a zero byte;
//   - a file that does not exist or cannot be opened for reading;
//   - anything that is not a regular file (directory, FIFO, device, socket),
//     so a read never blocks or runs forever;
//   - a file larger than kMaxBytes (16 MiB), or one that grows past it while
//     it is read;
//   - a read error part-way.
// An empty file gives the empty string too: for callers, "nothing usable".
// Symbolic links are followed, as for any other open of the name.
#pragma once

#include <cstddef>
#include <string>

class FetchFile {
  public:
    static constexpr std::size_t kMaxBytes = 16u * 1024u * 1024u;

    // The content of the file `name` (a path in the back end's multibyte
    // encoding, relative to the working directory unless absolute).
    //   trimName: trailing spaces are not part of the name (names kept in the
    //             back end's fixed-width settings are padded with spaces).
    //   quiet:    a file that cannot be fetched is not reported; otherwise one
    //             line "FetchFile: cannot fetch '<name>': <reason>" goes to the
    //             host debug log.
    static std::string fetch(const std::string& name, bool trimName, bool quiet);

    // The same rules for any reader of an outside file, with its own limit:
    // true with the whole content, or false with the reason ("not a regular
    // file (a directory)", "larger than N bytes", an errno text). Nothing but
    // a regular file is read at all.
    static bool read(const std::string& name, std::size_t maxBytes, std::string& content,
                     std::string& reason);
};
