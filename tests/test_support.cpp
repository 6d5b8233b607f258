/*
 * Runs the filter between two temporary files, one holding the input and one taking the output,
 * which is then read back as the result. program_filter goes through a LineReader and an
 * OutputWriter, while parts_filter hands both handles to filter_file_in_parts.
 */
#include "test_support.h"

#include <stdexcept>

#include "record_filter.h"

namespace contlapse::test_support {

namespace {

// A pointer to LineReader::buffer_size_, handed out by get(BufferSizeMember)
// once the explicit instantiation below has defined it.
struct BufferSizeMember {
    using Type = std::size_t LineReader::*;
    // Declared as a friend, it is found by argument-dependent lookup from the tag passed in.
    friend Type get(BufferSizeMember) noexcept;
};

// Instantiating this defines get for the Tag, with the member pointer baked in as a template
// argument.
template <class Tag, typename Tag::Type Member>
struct MemberOf {
    friend typename Tag::Type get(Tag) noexcept { return Member; }
};

template struct MemberOf<BufferSizeMember, &LineReader::buffer_size_>;

}  // namespace

std::size_t buffer_size(const LineReader& reader) noexcept
{
    return reader.*get(BufferSizeMember{});
}

FilterOutcome filter_handle(platform::Handle in, OutputWriter& out, double reference_jd, std::size_t block_size,
                            Search search)
{
    LineReader reader(in, block_size);
    return filter_records(reader, out, reference_jd, "\n", search);
}

std::string program_filter(std::string_view input, double reference_jd,
                           std::size_t output_capacity, std::size_t block_size, Search search)
{
    const TempFile in(input);
    const TempFile sink;
    {
        // The writer is destroyed at the end of this block, before the sink is rewound and read.
        OutputWriter out(sink.handle(), output_capacity);
        const FilterOutcome outcome = filter_handle(in.handle(), out, reference_jd, block_size, search);
        if (outcome.status != FilterOutcome::Status::done) {
            throw std::runtime_error("filter_records failed on a memory file");
        }
    }
    return sink.contents();
}

std::string parts_filter(std::string_view input, double reference_jd, const PartsPlan& plan, FilterOutcome* outcome)
{
    const TempFile in(input);
    const TempFile sink;
    const std::optional<FilterOutcome> ran =
        filter_file_in_parts(in.handle(), sink.handle(), reference_jd, "\n", false, plan);
    // Without a run there is no outcome to hand over, so this throws even when the caller passed a
    // place for one.
    if (!ran) throw std::runtime_error("filter_file_in_parts had not even one worker");
    const FilterOutcome got = *ran;
    // A caller that takes the outcome gets a failure back in it, together with whatever output
    // reached the sink.
    if (outcome != nullptr) {
        *outcome = got;
    } else if (got.status != FilterOutcome::Status::done) {
        throw std::runtime_error("filter_file_in_parts failed on a memory file");
    }
    return sink.contents();
}

}  // namespace contlapse::test_support
