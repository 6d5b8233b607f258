// A rotated set named by its live log: `app.log` and the files that
// rotating it left beside it, found in its folder and put in time order,
// oldest first, `app.log` last. Two namings are known, each with or
// without one compression extension (.gz, .zst, .xz, .lzma, .bz2, .lz4):
//   numbered  app.log.1, app.log.2.gz, ...: the higher the number, the
//             older the file;
//   dated     app.log-20240101, app.log-2024010113 (with the hour) and
//             app.log-1704067200 (seconds since 1970): the earlier, the
//             older.
// What a file holds is told by its content when it is read, never by its
// name. Other names beside the log (app.log.old, app.log.1.swp) are not
// of the set.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace contlapse {

struct RotatedSet {
    // The files to read, oldest first, each as the folder of the live log
    // and a name found there. The live log itself where it is there, or
    // where no file of the set is (its read then fails as a missing file's
    // does).
    std::vector<std::string> paths;
    // What to say on standard error, each line ending in a line feed: the
    // numbers missing from the numbered files, and the files left unread
    // because another holds the same rotation.
    std::string said;
    // A number missing from the numbered files, or the folder that could
    // not be read: the run's status is that of a failure.
    bool failed = false;
};

// The rotated set of the live log `live`, a path, from the names in its
// folder (`names`, in any order). `modified` tells when a file was last
// written (nothing where it cannot say): used only to put the numbered
// and the dated files in order where a set holds both.
RotatedSet rotated_set_of(std::string_view live, const std::vector<std::string>& names,
                          const std::function<std::optional<std::int64_t>(const std::string& path)>& modified);

// The rotated set of the live log `live`, its folder read now.
RotatedSet find_rotated_set(std::string_view live);

}  // namespace contlapse
