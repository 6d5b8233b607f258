// Finding a rotated set and putting it in time order; see rotated_set.h.
#include "rotated_set.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "julian_date.h"
#include "platform.h"

namespace contlapse {

namespace {

using namespace std::string_view_literals;

// The extensions a compressor gives a rotated file.
constexpr std::array kCompressionExtensions{".gz"sv, ".zst"sv, ".xz"sv, ".lzma"sv, ".bz2"sv, ".lz4"sv};

// The most digits of a rotation's number: more is no number logrotate
// gives, and would not fit.
constexpr std::size_t kMostNumberDigits = 9;
// The most digits of a date or a count of seconds.
constexpr std::size_t kMostDateDigits = 12;

bool all_digits(std::string_view text) noexcept
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::int64_t value_of(std::string_view digits) noexcept
{
    std::int64_t value = 0;
    for (const char c : digits) value = value * 10 + (c - '0');
    return value;
}

// The days from 1970-01-01 to the date `digits` (YYYYMMDD) names, nothing
// where it is no calendar date.
std::optional<std::int64_t> days_of(std::string_view digits) noexcept
{
    const int year = static_cast<int>(value_of(digits.substr(0, 4)));
    const int month = static_cast<int>(value_of(digits.substr(4, 2)));
    const int day = static_cast<int>(value_of(digits.substr(6, 2)));
    if (!is_calendar_date(year, month, day)) return std::nullopt;
    return std::llround(JDN(year, month, day) - JDN(1970, 1, 1));
}

// When a dated rotation was made, in seconds since 1970, from the digits
// after the live log's name: YYYYMMDD, YYYYMMDDHH, or the seconds
// themselves (%s), where the digits are no such date.
std::int64_t time_of(std::string_view digits) noexcept
{
    if (digits.size() == 8 || digits.size() == 10) {
        if (const std::optional<std::int64_t> days = days_of(digits)) {
            const std::int64_t hour = digits.size() == 10 ? value_of(digits.substr(8, 2)) : 0;
            if (hour < 24) return *days * 86400 + hour * 3600;
        }
    }
    return value_of(digits);
}

// One file of the set.
struct Rotation {
    std::string name;     // in the folder
    std::string place;    // the name without its compression extension
    bool compressed;      // it has one
    std::int64_t order;   // the number, or the time of a dated one
};

// The folder part of `path`, with its separator ("" for none).
std::string_view folder_of(std::string_view path) noexcept
{
    std::size_t at = path.size();
    while (at > 0 && !platform::is_folder_separator(path[at - 1])) --at;
    return path.substr(0, at);
}

// The files for one place in the order they are read: one uncompressed
// file alone (the others are that rotation being compressed, or left by
// it); else all of them, the least recently written first.
std::vector<const Rotation*> read_of_place(std::vector<const Rotation*> files, std::string_view folder,
                                           const std::function<std::optional<std::int64_t>(const std::string&)>& modified,
                                           std::string& said)
{
    if (files.size() == 1) return files;
    const std::string in_folder(folder);
    const auto plain = std::find_if(files.begin(), files.end(), [](const Rotation* file) { return !file->compressed; });
    if (plain != files.end()) {
        const Rotation* const read = *plain;
        for (const Rotation* file : files) {
            if (file == read) continue;
            said += "contlapse: warning: " + in_folder + file->name + " not read: " + in_folder + read->name +
                    " is the same rotation, uncompressed, and is read in its place\n";
        }
        return {read};
    }
    std::vector<std::pair<std::int64_t, const Rotation*>> by_time;
    for (const Rotation* file : files) {
        by_time.emplace_back(modified(in_folder + file->name).value_or(0), file);
    }
    std::stable_sort(by_time.begin(), by_time.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const Rotation*> read;
    std::string names;
    for (const auto& [time, file] : by_time) {
        read.push_back(file);
        names += (names.empty() ? "" : ", ") + in_folder + file->name;
    }
    said += "contlapse: warning: " + names + ": one rotation in " + std::to_string(files.size()) +
            " compressed files; each is read, the least recently written first\n";
    return read;
}

}  // namespace

RotatedSet rotated_set_of(std::string_view live, const std::vector<std::string>& names,
                          const std::function<std::optional<std::int64_t>(const std::string& path)>& modified)
{
    const std::string_view folder = folder_of(live);
    const std::string_view base = live.substr(folder.size());
    RotatedSet set;
    bool live_there = false;
    std::vector<Rotation> numbered, dated;
    for (const std::string& name : names) {
        const std::string_view candidate(name);
        if (candidate == base) {
            live_there = true;
            continue;
        }
        if (base.empty() || candidate.size() <= base.size() + 1 || candidate.substr(0, base.size()) != base) continue;
        const char kind = candidate[base.size()];
        if (kind != '.' && kind != '-') continue;
        std::string_view rest = candidate.substr(base.size() + 1);
        bool compressed = false;
        for (const std::string_view extension : kCompressionExtensions) {
            if (rest.size() > extension.size() && rest.substr(rest.size() - extension.size()) == extension) {
                rest.remove_suffix(extension.size());
                compressed = true;
                break;
            }
        }
        if (!all_digits(rest)) continue;
        if (kind == '.') {
            if (rest.size() > kMostNumberDigits) continue;
            numbered.push_back({name, std::string(rest), compressed, value_of(rest)});
        } else {
            if (rest.size() > kMostDateDigits) continue;
            dated.push_back({name, std::string(rest), compressed, time_of(rest)});
        }
    }
    // Numbered: the highest number first, one place a number (app.log.2
    // and app.log.02 are one); dated: the earliest first, one place a
    // date as written. The files of a place in the order of their names.
    const auto by_name = [](const Rotation& a, const Rotation& b) { return a.name < b.name; };
    std::sort(numbered.begin(), numbered.end(), by_name);
    std::sort(dated.begin(), dated.end(), by_name);
    std::map<std::int64_t, std::vector<const Rotation*>, std::greater<>> by_number;
    for (const Rotation& file : numbered) by_number[file.order].push_back(&file);
    std::map<std::pair<std::int64_t, std::string>, std::vector<const Rotation*>> by_date;
    for (const Rotation& file : dated) by_date[{file.order, file.place}].push_back(&file);

    // The paths read of the places, in their order.
    const std::string in_folder(folder);
    const auto paths_of = [&](const auto& places) {
        std::vector<std::string> paths;
        for (const auto& [place, files] : places) {
            for (const Rotation* file : read_of_place(files, folder, modified, set.said)) {
                paths.push_back(in_folder + file->name);
            }
        }
        return paths;
    };
    const std::vector<std::string> numbered_paths = paths_of(by_number);
    const std::vector<std::string> dated_paths = paths_of(by_date);

    // The numbers missing between the first rotation (1, or 0 where the
    // set has one) and the oldest: each range said once.
    if (!by_number.empty()) {
        std::int64_t expected = std::min<std::int64_t>(by_number.rbegin()->first, 1);
        const std::string live_path(live);
        const auto say_missing = [&](std::int64_t from, std::int64_t to) {
            std::string what = live_path + "." + std::to_string(from);
            if (to != from) what += " to " + live_path + "." + std::to_string(to);
            set.said += "contlapse: " + what + ": missing from the rotated set of " + live_path + " (no " +
                        (to != from ? "such files" : "such file, compressed or not") + "); the others are read\n";
            set.failed = true;
        };
        for (auto place = by_number.rbegin(); place != by_number.rend(); ++place) {
            if (place->first > expected) say_missing(expected, place->first - 1);
            expected = place->first + 1;
        }
    }

    // A set of both namings (the naming was changed): the files of the one
    // whose newest file was written earlier come first.
    bool dated_first = true;
    if (!numbered_paths.empty() && !dated_paths.empty()) {
        const std::optional<std::int64_t> newest_numbered = modified(numbered_paths.back());
        const std::optional<std::int64_t> newest_dated = modified(dated_paths.back());
        if (newest_numbered && newest_dated && *newest_numbered < *newest_dated) dated_first = false;
    }
    const auto add = [&set](const std::vector<std::string>& paths) {
        set.paths.insert(set.paths.end(), paths.begin(), paths.end());
    };
    add(dated_first ? dated_paths : numbered_paths);
    add(dated_first ? numbered_paths : dated_paths);
    if (live_there || set.paths.empty()) set.paths.emplace_back(live);
    return set;
}

RotatedSet find_rotated_set(std::string_view live)
{
    const std::string path(live);
    const std::string_view folder = folder_of(live);
    const std::string listed = folder.empty() ? std::string(".") : std::string(folder);
    const platform::FolderNames found = platform::folder_names(listed.c_str());
    const auto modified = [](const std::string& file) { return platform::modification_time(file.c_str()); };
    if (found.error != 0 && found.names.empty()) {
        // No such folder: no file of the set, said as the live log's read
        // fails.
        if (platform::is_no_such_file(found.error)) return RotatedSet{{path}, {}, false};
        // Not even the folder: the live log alone, whose read says more
        // where it fails too.
        RotatedSet set;
        set.paths.push_back(path);
        set.said = "contlapse: " + listed + ": " + platform::error_text(found.error) +
                   " (the rotations of " + path + " are not read)\n";
        set.failed = true;
        return set;
    }
    RotatedSet set = rotated_set_of(live, found.names, modified);
    if (found.error != 0) {
        set.said += "contlapse: " + listed + ": " + platform::error_text(found.error) +
                    " (the rotations of " + path + " may not all be read)\n";
        set.failed = true;
    }
    return set;
}

}  // namespace contlapse
