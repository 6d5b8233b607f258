// gzip streams inflated by ISA-L, four to five times as fast as zlib: for
// the builds that can link it (it comes as a shared library only). Members
// one after another are read to the end, each checked against its trailer
// (CRC-32 and length).
//
// Each member's header is read here (RFC 1952), its fields of any length
// passed over as they come and its header CRC checked, as gzip checks it;
// ISA-L is handed the deflate data after it and checks the trailer. Its
// own reading of the header took a valid header CRC for a fault and read
// uninitialised memory past a field of 128 KiB.
//
// On a fault in the data ISA-L may have written, before it returns, the
// bytes of the match at fault (one that reaches before the member's first
// byte, or an invalid symbol near it): those are no decoded bytes. Its
// checked code path, taken where it is handed a byte of input at a time,
// writes none: such a match lies in the first 32 KiB of a member, whose
// input is kept to be inflated again that way, and only the bytes that
// reading gave come out. Past those 32 KiB no match can reach before the
// member, and no fault was found to leave bytes of its own there (every
// byte of a 24 KB gzip -6 log changed with six masks), so the bytes before
// a fault there come out as ISA-L wrote them.
//
// Where the data end inside a member (a file cut short, or still being
// compressed as it is read), ISA-L may leave the last literal or two
// undecoded though all their bits are there: its tables pack up to three
// literals an entry, and it decodes an entry only with all of its bits.
// zlib decodes every symbol whose bits it has. Where the input is a
// regular file and the build has zlib, the member is inflated again by
// zlib from its first byte to the cut, read from the file a block at a
// time, and the bytes it gives past those ISA-L handed out come out
// before the fault. That costs nothing until a cut is found. A pipe's
// bytes cannot be read again: there the cut is said as ISA-L left it.
#include <isa-l/igzip_lib.h>
#include <isa-l.h>
#if defined(CONTLAPSE_CUT_WITH_ZLIB)
#include <zlib.h>
#endif

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "decompressor.h"

namespace contlapse {

namespace {

// The header's flags (RFC 1952).
constexpr unsigned char kHeaderCrc = 0x02, kExtra = 0x04, kName = 0x08, kComment = 0x10, kReserved = 0xe0;

#if defined(CONTLAPSE_CUT_WITH_ZLIB)
// zlib's inflate, from the system's shared zlib, loaded the first time a
// cut wants it (by any thread: once); null where it cannot be had, and the
// cut is then said as ISA-L leaves it.
struct Zlib {
    int (*init)(z_streamp, int, const char*, int) = nullptr;  // inflateInit2_
    int (*inflate)(z_streamp, int) = nullptr;
    int (*end)(z_streamp) = nullptr;
};

const Zlib* zlib() noexcept
{
    static const Zlib loaded = [] {
        void* const library = platform::load_library("libz.so.1");
        if (library == nullptr) return Zlib{};
        Zlib calls;
        calls.init = reinterpret_cast<int (*)(z_streamp, int, const char*, int)>(
            platform::library_symbol(library, "inflateInit2_"));
        calls.inflate = reinterpret_cast<int (*)(z_streamp, int)>(platform::library_symbol(library, "inflate"));
        calls.end = reinterpret_cast<int (*)(z_streamp)>(platform::library_symbol(library, "inflateEnd"));
        return calls.init != nullptr && calls.inflate != nullptr && calls.end != nullptr ? calls : Zlib{};
    }();
    return loaded.init != nullptr ? &loaded : nullptr;
}
#endif

class GzipIsal final : public Decompressor {
public:
    GzipIsal(platform::Handle in, std::string_view first, std::string_view name)
        : input_(in, first), name_(name), state_(std::make_unique<inflate_state>())
    {
#if defined(CONTLAPSE_CUT_WITH_ZLIB)
        // Where the stream began in the file: before the bytes read to
        // tell its format.
        const std::optional<std::uint64_t> at = platform::read_position(in);
        if (at && *at >= first.size()) file_ = File{in, *at - first.size()};
#endif
        start_member();
    }

private:
    platform::Transfer decompress(char* buffer, std::size_t size, std::size_t& produced) override
    {
        state_->next_out = reinterpret_cast<std::uint8_t*>(buffer);
        state_->avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(size, UINT32_MAX));
        const std::uint32_t wanted = state_->avail_out;
#if defined(CONTLAPSE_CUT_WITH_ZLIB)
        const platform::Transfer got = again_ ? inflate_again() : inflate_into();
#else
        const platform::Transfer got = inflate_into();
#endif
        produced = wanted - state_->avail_out;
        return got;
    }

    // A fresh state for the next member, writing where the last one
    // stopped (the state's init clears its output too); its header is
    // still to be read.
    void start_member() noexcept
    {
        std::uint8_t* const next_out = state_->next_out;
        const std::uint32_t avail_out = state_->avail_out;
        isal_inflate_init(state_.get());
        state_->crc_flag = ISAL_GZIP_NO_HDR_VER;  // deflate data, then the trailer checked
        state_->next_out = next_out;
        state_->avail_out = avail_out;
        header_read_ = false;
        start_.clear();
        start_kept_ = Kept::keeping;
        member_start_ = input_.taken_in_all();
        member_out_ = 0;
    }

    // Inflates into the output set in state_ until it is full, the input
    // ends, or a fault: {0, 0} but for a fault or a failed read.
    platform::Transfer inflate_into()
    {
        const std::uint32_t room = state_->avail_out;
        while (state_->avail_out != 0) {
            // On a pipe what was made goes out before a read that would
            // wait, and before the next member's header, whose reading
            // may wait too.
            const bool made = state_->avail_out != room;
            if (made && input_.hand_out_first(state_->block_state == ISAL_BLOCK_FINISH)) return {0, 0};
            if (state_->block_state == ISAL_BLOCK_FINISH) {
                // Another member, or the end: two bytes tell.
                if (const std::optional<platform::Transfer> end = after_member(input_, name_)) return *end;
                start_member();
            }
            if (!header_read_) {
                if (const std::optional<platform::Transfer> failed = read_header()) return *failed;
                header_read_ = true;
            }
            if (input_.size() == 0 && !input_.want(1)) return platform::Transfer{0, input_.error()};
            const std::uint32_t out_before = state_->avail_out;
            const std::uint32_t total_before = state_->total_out;
            state_->next_in = input_.data();
            state_->avail_in = static_cast<std::uint32_t>(std::min<std::size_t>(input_.size(), UINT32_MAX));
            const std::uint32_t in_before = state_->avail_in;
            const int result = isal_inflate(state_.get());
            member_out_ += out_before - state_->avail_out;
            keep_start(in_before - state_->avail_in, total_before);
            input_.take(in_before - state_->avail_in);
            if (result == ISAL_INCORRECT_CHECKSUM) {
                return fail(name_ + ": a gzip member's data do not match its checksum or length");
            }
            if (result != ISAL_DECOMP_OK) {
                withhold_unchecked(total_before, out_before);
                return fail(name_ + ": the gzip data is corrupt (" + words(result) + ")");
            }
            // The input all taken, nothing more to give, and no more to come.
            if (state_->block_state != ISAL_BLOCK_FINISH && state_->avail_out == out_before &&
                input_.size() == 0) {
                if (state_->avail_out != room && input_.hand_out_first(false)) return {0, 0};
                if (!input_.want(1)) return platform::Transfer{0, input_.error()};
                if (input_.at_end()) return cut_inside_member();
            }
        }
        return {0, 0};
    }

    // The data end inside a member's deflate data or its trailer: the
    // bytes zlib decodes there past ISA-L's first, where the file can be
    // read again, then the fault.
    platform::Transfer cut_inside_member()
    {
#if defined(CONTLAPSE_CUT_WITH_ZLIB)
        const Zlib* const calls = file_ ? zlib() : nullptr;
        if (calls != nullptr) {
            again_ = std::make_unique<Again>(*calls);
            // 16 + 15: a gzip wrapper, a window of 32 KiB.
            if (calls->init(&again_->stream, 16 + 15, ZLIB_VERSION, static_cast<int>(sizeof(z_stream))) != Z_OK) {
                again_.reset();
                return {0, platform::out_of_memory()};
            }
            again_->started = true;
            again_->at = file_->start + member_start_;
            again_->end = file_->start + input_.taken_in_all();
            again_->to_pass = member_out_;
            return inflate_again();
        }
#endif
        return *cut_short();
    }

#if defined(CONTLAPSE_CUT_WITH_ZLIB)
    // zlib's inflate of the member cut short, from its header to the cut,
    // into the output set in state_: the bytes ISA-L handed out passed
    // over, the rest written, until the output is full ({0, 0}) or zlib
    // too has all it can give (the fault), or a read fails.
    platform::Transfer inflate_again()
    {
        Again& again = *again_;
        while (state_->avail_out != 0) {
            // All read taken in, and all of it given out: zlib may hold
            // back bytes where the last call filled its room.
            if (again.stream.avail_in == 0 && !again.room_filled) {
                if (again.at == again.end) return *cut_short();
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(again.end - again.at, kAgainBlock));
                const platform::Transfer got =
                    platform::read_at(file_->in, reinterpret_cast<char*>(again.in.data()), want, again.at);
                if (got.error != 0) return {0, got.error};
                // The file shorter than it was: nothing more to be had.
                if (got.bytes == 0) return *cut_short();
                again.at += got.bytes;
                again.stream.next_in = again.in.data();
                again.stream.avail_in = static_cast<uInt>(got.bytes);
            }
            const bool passing = again.to_pass != 0;
            Bytef* const out = passing ? again.passed.data() : state_->next_out;
            const uInt room = passing ? static_cast<uInt>(std::min<std::uint64_t>(again.to_pass, kAgainBlock))
                                      : static_cast<uInt>(std::min<std::uint32_t>(state_->avail_out, UINT_MAX));
            again.stream.next_out = out;
            again.stream.avail_out = room;
            const int result = again.zlib.inflate(&again.stream, Z_NO_FLUSH);
            const uInt written = room - again.stream.avail_out;
            again.room_filled = again.stream.avail_out == 0;
            if (passing) {
                again.to_pass -= written;
            } else {
                state_->next_out += written;
                state_->avail_out -= written;
            }
            if (result == Z_MEM_ERROR) return {0, platform::out_of_memory()};
            // The end of a member, or a fault, where ISA-L found neither
            // in what it read: the file is not what it was. What zlib
            // gave is out; the data still end where ISA-L saw them end.
            if (result != Z_OK && result != Z_BUF_ERROR) return *cut_short();
        }
        return {0, 0};
    }
#endif

    // The member's header: ID1 ID2 CM FLG MTIME XFL OS, then FEXTRA,
    // FNAME, FCOMMENT and FHCRC where its flags have them. Nothing where it
    // is read and valid, else the failure.
    std::optional<platform::Transfer> read_header()
    {
        if (!input_.want(10)) return platform::Transfer{0, input_.error()};
        if (input_.size() < 10) return cut_short();
        const unsigned char* const fixed = input_.data();
        if (fixed[0] != 0x1f || fixed[1] != 0x8b) return corrupt("incorrect header check");
        if (fixed[2] != 8) return corrupt("unknown compression method");
        const unsigned char flags = fixed[3];
        if ((flags & kReserved) != 0) return corrupt("unknown header flags set");
        header_crc_ = (flags & kHeaderCrc) != 0;
        crc_ = 0;
        std::optional<platform::Transfer> failed = pass(10);
        if (!failed && (flags & kExtra) != 0) {
            if (!input_.want(2)) return platform::Transfer{0, input_.error()};
            if (input_.size() < 2) return cut_short();
            const std::size_t length = input_.data()[0] | std::size_t{input_.data()[1]} << 8;
            failed = pass(2);
            if (!failed) failed = pass(length);
        }
        if (!failed && (flags & kName) != 0) failed = pass_string();
        if (!failed && (flags & kComment) != 0) failed = pass_string();
        if (failed) return failed;
        if (header_crc_) {
            if (!input_.want(2)) return platform::Transfer{0, input_.error()};
            if (input_.size() < 2) return cut_short();
            const unsigned stored = input_.data()[0] | unsigned{input_.data()[1]} << 8;
            if (stored != (crc_ & 0xffff)) return corrupt("header crc mismatch");
            input_.take(2);
        }
        return std::nullopt;
    }

    // Passes over `n` bytes of the header, however many blocks they span.
    std::optional<platform::Transfer> pass(std::size_t n)
    {
        while (n != 0) {
            if (input_.size() == 0) {
                if (!input_.want(1)) return platform::Transfer{0, input_.error()};
                if (input_.at_end()) return cut_short();
            }
            const std::size_t step = std::min(n, input_.size());
            take_header(step);
            n -= step;
        }
        return std::nullopt;
    }

    // Passes over a field that ends with a zero byte, the zero included.
    std::optional<platform::Transfer> pass_string()
    {
        for (;;) {
            if (input_.size() == 0) {
                if (!input_.want(1)) return platform::Transfer{0, input_.error()};
                if (input_.at_end()) return cut_short();
            }
            const void* const zero = std::memchr(input_.data(), 0, input_.size());
            if (zero != nullptr) {
                take_header(static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - input_.data()) + 1);
                return std::nullopt;
            }
            take_header(input_.size());
        }
    }

    void take_header(std::size_t n) noexcept
    {
        if (header_crc_) crc_ = crc32_gzip_refl(crc_, input_.data(), n);
        input_.take(n);
    }

    // The deflate input of the member's start, kept while the match of a
    // lookback fault may lie in what a call inflates: a call that begins
    // before the member's 32 KiB. Kept up to a bound, past which a fault
    // there withholds all the failing call's bytes.
    void keep_start(std::size_t taken, std::uint32_t total_before)
    {
        if (start_kept_ != Kept::keeping) return;
        if (total_before >= ISAL_DEF_HIST_SIZE) {
            start_kept_ = Kept::past;
            start_.clear();
            return;
        }
        if (start_.size() + taken > kStartBound) {
            start_kept_ = Kept::too_long;
            start_.clear();
            return;
        }
        start_.insert(start_.end(), input_.data(), input_.data() + taken);
    }

    // After a fault: of the bytes the failing call wrote (it began at the
    // member's byte total_before, with out_before bytes of room), only
    // those that ISA-L's checked path gives before the fault stay written.
    void withhold_unchecked(std::uint32_t total_before, std::uint32_t out_before)
    {
        if (start_kept_ == Kept::past) return;
        const std::uint32_t written = out_before - state_->avail_out;
        std::uint64_t checked = total_before;
        if (start_kept_ == Kept::keeping) checked = std::max<std::uint64_t>(checked, inflated_before_fault());
        const std::uint64_t keep = std::min<std::uint64_t>(written, checked - total_before);
        state_->avail_out += static_cast<std::uint32_t>(written - keep);
    }

    // The member's start inflated again, a byte of input at a time, to the
    // fault: the bytes that come before it.
    std::uint64_t inflated_before_fault()
    {
        const std::unique_ptr<inflate_state> again = std::make_unique<inflate_state>();
        isal_inflate_init(again.get());
        again->crc_flag = ISAL_DEFLATE;
        std::vector<std::uint8_t> out(std::size_t{1} << 12);
        std::uint64_t total = 0;
        for (std::size_t at = 0; at < start_.size() && again->block_state != ISAL_BLOCK_FINISH;) {
            again->next_in = start_.data() + at;
            again->avail_in = 1;
            again->next_out = out.data();
            again->avail_out = static_cast<std::uint32_t>(out.size());
            const int result = isal_inflate(again.get());
            total += out.size() - again->avail_out;
            at += 1 - again->avail_in;
            if (result != ISAL_DECOMP_OK) break;
        }
        return total;
    }

    std::optional<platform::Transfer> cut_short() { return fail(name_ + ": the gzip data is cut short"); }
    std::optional<platform::Transfer> corrupt(const std::string& what)
    {
        return fail(name_ + ": the gzip data is corrupt (" + what + ")");
    }

    static std::string words(int result)
    {
        switch (result) {
        case ISAL_INVALID_BLOCK:
            return "invalid block";
        case ISAL_INVALID_SYMBOL:
            return "invalid symbol";
        case ISAL_INVALID_LOOKBACK:
            return "invalid distance";
        case ISAL_INVALID_WRAPPER:
            return "invalid header";
        case ISAL_UNSUPPORTED_METHOD:
            return "unknown compression method";
        default:
            return "error " + std::to_string(result);
        }
    }

    static constexpr std::size_t kStartBound = std::size_t{1} << 20;
    static constexpr std::size_t kAgainBlock = std::size_t{1} << 16;

    CompressedBytes* compressed() noexcept override { return &input_; }

    CompressedBytes input_;
    std::string name_;
    // Some 87 KB, zeroed: the library sets up only part of it.
    std::unique_ptr<inflate_state> state_;
    bool header_read_ = false;
    bool header_crc_ = false;  // the header being read has a CRC
    std::uint32_t crc_ = 0;    // of the header's bytes so far
    std::vector<std::uint8_t> start_;
    // Whether start_ holds all the member's input so far; past: the member
    // is 32 KiB on, where no fault needs it; too_long: past its bound.
    enum class Kept { keeping, past, too_long } start_kept_ = Kept::keeping;
    std::uint64_t member_start_ = 0;  // where the member began in the input
    std::uint64_t member_out_ = 0;    // the bytes of the member handed out
#if defined(CONTLAPSE_CUT_WITH_ZLIB)
    // The regular file read and where the stream began in it; nothing
    // where the input is no regular file.
    struct File {
        platform::Handle in;
        std::uint64_t start;
    };
    std::optional<File> file_;
    // The member cut short inflated again, from the file's bytes at..end.
    struct Again {
        explicit Again(const Zlib& calls) noexcept : zlib(calls) {}
        Again(const Again&) = delete;
        Again& operator=(const Again&) = delete;
        const Zlib& zlib;
        z_stream stream{};
        bool started = false;  // inflateInit2_ made the stream
        std::uint64_t at = 0, end = 0;
        std::uint64_t to_pass = 0;  // of the bytes ISA-L handed out
        bool room_filled = false;   // by the last inflate()
        std::vector<Bytef> in = std::vector<Bytef>(kAgainBlock);
        std::vector<Bytef> passed = std::vector<Bytef>(kAgainBlock);
        ~Again()
        {
            if (started) zlib.end(&stream);
        }
    };
    std::unique_ptr<Again> again_;
#endif
};

}  // namespace

std::unique_ptr<Decompressor> make_gzip_decompressor(platform::Handle in, std::string_view first,
                                                     std::string_view name)
{
    return std::make_unique<GzipIsal>(in, first, name);
}

std::string gzip_library()
{
    return "ISA-L " + std::to_string(ISAL_MAJOR_VERSION) + "." + std::to_string(ISAL_MINOR_VERSION) + "." +
           std::to_string(ISAL_PATCH_VERSION);
}

}  // namespace contlapse
