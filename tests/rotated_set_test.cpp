// A rotated set found from its live log's name among the names of its
// folder: the order of every naming, the numbers missing, two files for one
// rotation, the names that are not of the set, and a set with no file.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "rotated_set.h"
#include "test_support.h"

namespace contlapse {
namespace {

// One row of the table: rotated_set_of() is called with `live`, `names` and a lookup into
// `modified`, and its result is compared with the other three fields.
struct SetCase {
    const char* what;
    // May hold a folder, while `names` are bare file names. The folder is then expected in front
    // of each path read: "logs/app.log" with the name "app.log.1.gz" gives "logs/app.log.1.gz".
    std::string live;
    std::vector<std::string> names;
    std::vector<std::string> read;     // the paths, in order
    // Each entry is matched against the opening of its line, so a row may leave off the end of a
    // message. The number of lines must match exactly.
    std::vector<std::string> said;     // what each message line holds, in order
    // True for missing numbers. Rows that expect only warnings, such as a file passed over or a
    // rotation held twice, have false here.
    bool failed;
    // Times of last writing by path, larger being later. A path left out has no known time, and
    // the empty default lets rows where time plays no part omit the field.
    std::map<std::string, std::int64_t> modified = {};
};

TEST(RotatedSet, EveryNamingInTimeOrderWithGapsAndDoublesSaid)
{
    // Numbered files run from the highest number down, by value and not as text, so 10 comes
    // before 9; dated files run upward, so 999999999 comes before 1704067200 though it sorts after
    // it as text. The live log comes last where it is present. Gaps are told below the highest
    // number found: 2, 6 and 8 leave 1 alone, 3 to 5 as one range, and 7. Where both namings
    // occur, the times in `modified` decide which group is read first.
    const std::vector<SetCase> cases = {
        {"numbered, each compressed or not",
         "app.log",
         {"app.log.2.gz", "app.log", "app.log.10.bz2", "app.log.1", "app.log.3.zst", "app.log.4.xz",
          "app.log.5.lzma", "app.log.6.lz4", "app.log.7", "app.log.8", "app.log.9"},
         {"app.log.10.bz2", "app.log.9", "app.log.8", "app.log.7", "app.log.6.lz4", "app.log.5.lzma", "app.log.4.xz",
          "app.log.3.zst", "app.log.2.gz", "app.log.1", "app.log"},
         {},
         false},
        {"a number missing, and a range of them, and the first",
         "app.log",
         {"app.log", "app.log.2.gz", "app.log.6.gz", "app.log.8.gz"},
         {"app.log.8.gz", "app.log.6.gz", "app.log.2.gz", "app.log"},
         {"contlapse: app.log.1: missing from the rotated set of app.log",
          "contlapse: app.log.3 to app.log.5: missing from the rotated set of app.log",
          "contlapse: app.log.7: missing from the rotated set of app.log"},
         true},
        {"numbers from 0",
         "app.log",
         {"app.log.0", "app.log.1.gz", "app.log"},
         {"app.log.1.gz", "app.log.0", "app.log"},
         {},
         false},
        {"dated by day, the default",
         "app.log",
         {"app.log-20240102.gz", "app.log", "app.log-20231231.gz", "app.log-20240101"},
         {"app.log-20231231.gz", "app.log-20240101", "app.log-20240102.gz", "app.log"},
         {},
         false},
        {"dated by the hour, and by seconds since 1970",
         "app.log",
         {"app.log-2024010113.gz", "app.log-2024010109.gz", "app.log-2023123123", "app.log"},
         {"app.log-2023123123", "app.log-2024010109.gz", "app.log-2024010113.gz", "app.log"},
         {},
         false},
        {"seconds since 1970, of different lengths",
         "app.log",
         {"app.log-1704067200.xz", "app.log-999999999.xz", "app.log-1704153600.xz"},
         {"app.log-999999999.xz", "app.log-1704067200.xz", "app.log-1704153600.xz"},
         {},
         false},
        {"a rotation being compressed: the uncompressed file is read",
         "app.log",
         {"app.log.1", "app.log.2", "app.log.2.gz", "app.log.3.gz", "app.log"},
         {"app.log.3.gz", "app.log.2", "app.log.1", "app.log"},
         {"contlapse: warning: app.log.2.gz not read: app.log.2 is the same rotation, uncompressed, and is read in "
          "its place"},
         false},
        {"one rotation in two compressed files: each read, the older first",
         "app.log",
         {"app.log.1.xz", "app.log.1.gz", "app.log"},
         {"app.log.1.xz", "app.log.1.gz", "app.log"},
         {"contlapse: warning: app.log.1.xz, app.log.1.gz: one rotation in 2 compressed files; each is read, the "
          "least recently written first"},
         false,
         {{"app.log.1.gz", 200}, {"app.log.1.xz", 100}}},
        {"one number written two ways",
         "app.log",
         {"app.log.01", "app.log.1", "app.log"},
         {"app.log.01", "app.log"},
         {"contlapse: warning: app.log.1 not read: app.log.01 is the same rotation"},
         false},
        {"names that are no rotation of the log",
         "app.log",
         {"app.log", "app.log.old", "app.log.1.swp", "app.log2", "app.log2.1", "app.logx.1", "app.log.1.gz.gz",
          "app.log.", "app.log-", "app.log.gz", "app.log-2024-01-01", "xapp.log.1", "app.log.1234567890",
          "app.log.1.GZ"},
         {"app.log"},
         {},
         false},
        {"in a folder",
         "logs/app.log",
         {"app.log.1.gz", "app.log", "other.log.1"},
         {"logs/app.log.1.gz", "logs/app.log"},
         {},
         false},
        {"no file of the set: the live log, to be said missing",
         "logs/app.log",
         {"other.log", "other.log.1"},
         {"logs/app.log"},
         {},
         false},
        {"rotations, and no live log",
         "app.log",
         {"app.log.2.gz", "app.log.1"},
         {"app.log.2.gz", "app.log.1"},
         {},
         false},
        {"both namings: those written last come last",
         "app.log",
         {"app.log.1.gz", "app.log.2.gz", "app.log-20240101.gz", "app.log"},
         {"app.log.2.gz", "app.log.1.gz", "app.log-20240101.gz", "app.log"},
         {},
         false,
         {{"app.log.1.gz", 100}, {"app.log.2.gz", 50}, {"app.log-20240101.gz", 300}}},
        {"both namings, the dated ones older",
         "app.log",
         {"app.log.1.gz", "app.log-20240101.gz", "app.log"},
         {"app.log-20240101.gz", "app.log.1.gz", "app.log"},
         {},
         false,
         {{"app.log.1.gz", 300}, {"app.log-20240101.gz", 100}}},
    };
    for (const SetCase& c : cases) {
        // Adds the row's description to each failure reported in this round of the loop, since the
        // line numbers are the same for all rows.
        SCOPED_TRACE(c.what);
        // Stands in for the file system, so that times come from the row and no file need exist.
        // It holds `c` by reference and is used only within this round.
        const auto modified = [&c](const std::string& path) -> std::optional<std::int64_t> {
            const auto found = c.modified.find(path);
            if (found == c.modified.end()) return std::nullopt;
            return found->second;
        };
        const RotatedSet set = rotated_set_of(c.live, c.names, modified);
        EXPECT_EQ(set.paths, c.read);
        EXPECT_EQ(set.failed, c.failed);
        std::vector<std::string> lines;
        // Cuts the text into lines without their line feeds. The step is in the body, as the next
        // start depends on where the line feed was found.
        for (std::size_t from = 0; from < set.said.size();) {
            const std::size_t lf = set.said.find('\n', from);
            // A last line without its line feed must stop the test here: npos + 1 wraps to 0, and
            // the loop would start over without end.
            ASSERT_NE(lf, std::string::npos) << set.said;
            lines.push_back(set.said.substr(from, lf - from));
            from = lf + 1;
        }
        // Has to be an ASSERT, because the loop below indexes c.said by the position in `lines`.
        ASSERT_EQ(lines.size(), c.said.size()) << set.said;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // A line shorter than the expected opening is compared whole, and so fails rather than
            // throwing.
            EXPECT_EQ(lines[i].substr(0, c.said[i].size()), c.said[i]);
        }
    }
}

// The folder is read as it stands: the names found there, in its own
// order, make the same set.
TEST(RotatedSet, FoundInItsFolder)
{
    test_support::Folder folder;
    // Number 3 is left out to make a gap. "ctl2.log.1" belongs to another log and "ctl.log.x" has
    // no number, so neither may appear in the set.
    for (const char* name : {"ctl.log", "ctl.log.1", "ctl.log.2.gz", "ctl.log.4.zst", "ctl2.log.1", "ctl.log.x"}) {
        folder.add(name, "12-11-13 10:00:00 CONT\n");
    }
    // The expected paths are built from this same string, so the set must keep the folder as the
    // caller wrote it, slash included.
    const std::string in = folder.path().string() + "/";
    const RotatedSet set = find_rotated_set(in + "ctl.log");
    EXPECT_EQ(set.paths, (std::vector<std::string>{in + "ctl.log.4.zst", in + "ctl.log.2.gz", in + "ctl.log.1",
                                                   in + "ctl.log"}));
    EXPECT_TRUE(set.failed);
    // Looked for inside the message rather than compared whole, since the folder's name has a
    // random part.
    EXPECT_NE(set.said.find("ctl.log.3: missing"), std::string::npos) << set.said;

    // A folder that cannot be listed is no failure at this stage: the live log's path comes back
    // alone and without a message, as for a set with no file.
    const RotatedSet none = find_rotated_set(in + "no-such-folder/app.log");
    EXPECT_EQ(none.paths, (std::vector<std::string>{in + "no-such-folder/app.log"}));
    EXPECT_FALSE(none.failed);
    EXPECT_EQ(none.said, "");
}

}  // namespace
}  // namespace contlapse
