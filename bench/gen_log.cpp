// Writes a log to standard output, of one of these kinds:
//   a fraction, such as 1 or 0.1: synthetic lines "YY-MM-DD hh:mm:ss WORD
//     rest" of 20 to 60 bytes, lower-case text, that fraction of them records;
//   realistic: what a controller or an application writes: mixed-case
//     messages that mention CONTROL, Contact, CONTEXT, CRC or TCP/IP, lines
//     of 10 to 220 bytes (about 90 on average), one in ten a record, the
//     rest mostly other levels (INFO, WARN, CTRL, CON, Cont, COUNT, ...)
//     with stack traces, indented continuations and a few blank lines;
//     about half of all lines hold CONT somewhere;
//   worst-C, worst-CT, worst-CCCTTT, worst-CONT: inputs built to make a
//     search for CONT stop as often as it can: lines of 999 C, lines of CT
//     pairs, of CCCTTT repeated, and lines of CONT alone;
//   worst-N: lines of 999 N, which a search that skips by the byte where
//     the word would end (N is its next to last) passes a byte a step;
//   worst-COCT, worst-COCT-long: lines of COCT repeated, 996 and 60,000
//     bytes, where the word's first, second and last bytes lie every fourth
//     byte;
//   worst-tabs: lines of a stamp, 1,048,700 tabs and CONT, which the reader
//     gathers in growing blocks while the grammar is still reading;
//   worst-white: the same with a mix of blanks, tabs, CRs, VTs and FFs;
//   realistic-long: the realistic log with a line of 1 to 8 MB after each
//     run of realistic lines as long as it, half the bytes in lines longer
//     than a part of a file read on several threads: in turn a record whose
//     message is a dump, and a dump that is no record.
// Timestamps rise by 0 to 3 seconds a line.
//
// Usage: gen_log MEGABYTES KIND [SEED]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

namespace {

// The clock of the log: months of 28 days keep the calendar simple.
class Clock {
public:
    // "YY-MM-DD hh:mm:ss", after a step of 0 to 3 seconds.
    std::string next(std::mt19937_64& rng)
    {
        const long long previous_day = t_ / 86400;
        t_ += static_cast<long long>(rng() % 4);
        if (t_ / 86400 != previous_day && ++d_ > 28) {
            d_ = 1;
            if (++mo_ > 12) {
                mo_ = 1;
                ++y_;
            }
        }
        const long long s = t_ % 86400;
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%02d-%02d-%02d %02lld:%02lld:%02lld", y_ % 100, mo_, d_, s / 3600,
                      s / 60 % 60, s % 60);
        return stamp;
    }

private:
    long long t_ = 0;  // seconds since the first day
    int y_ = 12, mo_ = 11, d_ = 13;
};

template <std::size_t N>
std::string_view pick(std::mt19937_64& rng, const std::string_view (&choices)[N])
{
    return choices[rng() % N];
}

std::string synthetic_line(std::mt19937_64& rng, Clock& clock, double fraction)
{
    static constexpr std::string_view records[] = {"CONT", "CONTROL", "CONTINUE", "CONTX"};
    static constexpr std::string_view others[] = {"STAT", "WARN", "INFO", "BOOT", "CON", "cont"};
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789 =.,:";
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::string line = clock.next(rng) + " ";
    line += unit(rng) < fraction ? pick(rng, records) : pick(rng, others);
    const auto length = static_cast<std::size_t>(20 + rng() % 41);
    if (line.size() < length) line += ' ';
    while (line.size() < length) line += alphabet[rng() % (sizeof alphabet - 1)];
    return line;
}

// Words of the messages: CONT turns up inside about one in five.
constexpr std::string_view kWords[] = {
    "CONTROL", "loop", "Contact", "closed", "CONTEXT", "switch", "CONTINUOUS", "mode", "CT-4", "CRC",
    "error", "TCP/IP", "link", "up", "down", "valve", "V3", "open", "pump", "P2", "pressure", "1.25",
    "bar", "flow", "12.5", "l/min", "setpoint", "reached", "retry", "timeout", "after", "250", "ms",
    "Sensor", "T7", "reads", "21.4", "C", "Controller", "restarted", "by", "watchdog", "CONTACTOR",
    "K1", "energised", "batch", "7", "step", "4/9", "PLC", "heartbeat", "OK", "Config", "reloaded",
    "from", "/etc/plant.conf", "user", "admin", "logged", "in", "CAN", "bus", "frame", "0x1F3",
    "dropped", "Counter", "overflow", "CONTAINER", "id=42"};

// A message of about `length` bytes.
void message(std::mt19937_64& rng, std::string& line, std::size_t length)
{
    while (line.size() < length) {
        line += ' ';
        line += pick(rng, kWords);
    }
}

std::string realistic_line(std::mt19937_64& rng, Clock& clock)
{
    static constexpr std::string_view records[] = {"CONT", "CONT", "CONT", "CONTROL", "CONTINUE"};
    static constexpr std::string_view levels[] = {"INFO", "INFO", "INFO", "INFO", "WARN", "WARN", "ERROR",
                                                  "DEBUG", "CTRL", "CTRL", "CON", "Cont", "COUNT", "TRACE"};
    static constexpr std::string_view traces[] = {
        "    at plant.control.Loop.step(Loop.java:214)", "    at plant.io.ModbusClient.read(ModbusClient.java:88)",
        "\tat plant.Main.run(Main.java:41)", "Caused by: java.net.SocketTimeoutException: CONTROL link timed out",
        "    ... 12 more", "  | register dump: 0x0040 0x1F3C 0xC0NT 0x0000", "  + continued: CONTEXT saved"};
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    // Lengths from 10 to 220 bytes, most of them short.
    const auto length = static_cast<std::size_t>(10 + 210 * std::pow(unit(rng), 1.5));
    const double kind = unit(rng);
    std::string line;
    if (kind < 0.10) {  // a record, nearly always in the usual form
        line = clock.next(rng);
        line += unit(rng) < 0.98 ? " " : "  ";
        line += pick(rng, records);
    } else if (kind < 0.90) {  // another level
        line = clock.next(rng) + " ";
        line += pick(rng, levels);
    } else if (kind < 0.97) {  // a stack trace or a continuation
        return std::string(pick(rng, traces));
    } else if (kind < 0.985) {
        return {};
    } else {  // something else written by hand
        return "--- " + clock.next(rng) + " controller restart, CONTROL handed over ---";
    }
    message(rng, line, length);
    return line;
}

// Lines that hold nothing but what a search for CONT stops at, or an empty
// string for a kind that is none of these.
std::string worst_line(std::string_view kind)
{
    if (kind == "worst-CONT") return "CONT";
    // A stamp and a megabyte of white space before the word: a line whose
    // first bytes decide nothing until its end, read in many blocks.
    if (kind == "worst-tabs") return "12-11-13 06:00:00" + std::string(1048700, '\t') + "CONT";
    // The same with every kind of white space a line can hold, in an order
    // that never repeats: each byte must be told white space on its own.
    if (kind == "worst-white") {
        std::string line = "12-11-13 06:00:00";
        std::uint32_t x = 1;
        for (int i = 0; i < 1048700; ++i) {
            x = x * 1664525u + 1013904223u;
            line.push_back(" \t\r\v\f"[(x >> 24) % 5]);
        }
        return line + "CONT";
    }

    std::string_view unit;
    if (kind == "worst-C") unit = "C";
    if (kind == "worst-CT") unit = "CT";
    if (kind == "worst-CCCTTT") unit = "CCCTTT";
    if (kind == "worst-N") unit = "N";
    std::size_t length = 999;
    if (kind == "worst-COCT") unit = "COCT";
    if (kind == "worst-COCT-long") {
        unit = "COCT";
        length = 60000;
    }
    std::string line;
    if (unit.empty()) return line;
    for (std::size_t i = 0; i < length / unit.size() * unit.size(); ++i) line.push_back(unit[i % unit.size()]);
    return line;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: gen_log MEGABYTES KIND [SEED]\n"
                             "KIND: a record fraction (0 to 1), realistic, worst-C, worst-CT,\n"
                             "worst-CCCTTT, worst-CONT, worst-N, worst-COCT, worst-COCT-long,\n"
                             "worst-tabs, worst-white or realistic-long\n");
        return 2;
    }
    const double bytes = std::atof(argv[1]) * 1e6;
    const std::string_view kind = argv[2];
    const bool long_lines = kind == "realistic-long";
    const bool realistic = kind == "realistic" || long_lines;
    const bool worst = kind.substr(0, 6) == "worst-";
    if (worst && worst_line(kind).empty()) {
        std::fprintf(stderr, "gen_log: unknown kind %s\n", argv[2]);
        return 2;
    }
    const double fraction = std::atof(argv[2]);
    std::mt19937_64 rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    Clock clock;
    std::string line;
    double written = 0;
    // realistic-long: the length of the next long line, and the realistic
    // bytes still to come before it.
    std::size_t long_length = 0;
    double before_long = 0;
    bool long_record = true;
    while (written < bytes) {
        if (long_lines && before_long <= 0) {
            if (long_length != 0) {
                line = long_record ? "12-11-13 06:00:00 CONT dump " : "    at dump.Write(Dump.java:1) ";
                line.append(long_length, "0123456789abcdef"[rng() % 16]);
                line += '\n';
                std::fwrite(line.data(), 1, line.size(), stdout);
                written += static_cast<double>(line.size());
                long_record = !long_record;
            }
            long_length = (1 + rng() % 8) << 20;
            before_long = static_cast<double>(long_length);
            continue;
        }
        line = realistic ? realistic_line(rng, clock) : worst ? worst_line(kind) : synthetic_line(rng, clock, fraction);
        line += '\n';
        before_long -= static_cast<double>(line.size());
        std::fwrite(line.data(), 1, line.size(), stdout);
        written += static_cast<double>(line.size());
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
