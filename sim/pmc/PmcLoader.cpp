/*
 * Simulates the PMC's boot loader and keeps its program memory on disk. ParseIapFault fills
 * IapFaults from command-line values, and the constructor restores the memory from the folder's
 * "state" file (length, complete flag, hole flag) and "program.bin". Jump gives the loader the
 * line; Take assembles 64-byte frames from incoming bytes, records each one and hands it to Frame.
 * Frame answers through Reply and changes the image through Erase and Append, which persist every
 * change via SaveState. When a frame hands the line back, Take returns the stored image's version
 * for the MCU.
 */
#include "sim/PmcLoader.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "qrx/host.h"

namespace sim {
namespace {

// A gap longer than this between two bytes throws away a frame that is only partly received.
constexpr auto kResyncGap = std::chrono::milliseconds(100);
constexpr DWORD kLoaderVersion = 0x21;
constexpr DWORD kDeviceId = 0x504D4331;  // "1CMP"

// Little-endian: the bytes AE 00 00 00 give 0xAE. The top byte is widened to DWORD before its
// 24-bit shift.
DWORD Word(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }
void PutWord(BYTE* p, DWORD v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(v >> (8 * i));
}

// A 16-bit sum of all 64 bytes that wraps on overflow; replies echo it.
WORD Sum(const BYTE* f) {
    WORD s = 0;
    for (size_t i = 0; i < kIapFrameSize; ++i) s = static_cast<WORD>(s + f[i]);
    return s;
}

// Accepts only a whole decimal number from 0 to 1000000; an empty string fails.
bool Number(const std::string& text, int& out) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace

// Splits at the first space: "bad-echo 3" sets badEchoAt to 3. The K-counted faults reject 0
// because 0 means off; connect-fails, late and pause accept it.
bool ParseIapFault(const std::string& fault, IapFaults& f) {
    size_t space = fault.find(' ');
    std::string name = fault.substr(0, space), arg = space == std::string::npos ? "" : fault.substr(space + 1);
    int n = 0;
    // Both flag faults must have no argument. The assignment yields true.
    if (name == "no-loader" && arg.empty()) return f.noLoader = true;
    if (name == "short-replies" && arg.empty()) return f.shortReplies = true;
    if (!Number(arg, n)) return false;
    if (name == "connect-fails") f.failedConnects = n;
    else if (name == "bad-echo" && n > 0) f.badEchoAt = n;
    else if (name == "bad-sequence" && n > 0) f.badSequenceAt = n;
    else if (name == "lost-frame" && n > 0) f.lostFrameAt = n;
    else if (name == "late") f.lateMs = static_cast<unsigned>(n);
    else if (name == "pause") f.pauseMs = static_cast<unsigned>(n);
    else if (name == "power-loss" && n > 0) f.powerLossAt = n;
    else return false;
    return true;
}

// The default power-loss action never returns: SIGKILL ends the process, and pause() covers the
// moment before it lands. mkdir's result is ignored, so a folder that already exists is fine.
PmcLoader::PmcLoader(IapFaults faults, std::string stateDir, std::function<void()> powerLoss)
    : m_faults(faults), m_dir(std::move(stateDir)), m_powerLoss(std::move(powerLoss)) {
    if (m_dir.empty()) m_dir = qrx::PlatformStatePath("pmc");
    mkdir(m_dir.c_str(), 0755);
    if (!m_powerLoss)
        m_powerLoss = [] {
            kill(getpid(), SIGKILL);
            for (;;) pause();
        };
    std::ifstream state(m_dir + "/state");
    unsigned long length = 0;
    int complete = 0, holed = 0;
    // If the state file is missing, malformed or over kPmcProgramMax, the memory stays empty and
    // the loader inactive. With state "100 1 0" and a 60-byte program.bin, the image counts as
    // incomplete; a longer file is cut to 100 bytes.
    if (state >> length >> complete >> holed && length <= kPmcProgramMax) {
        std::ifstream program(m_dir + "/program.bin", std::ios::binary);
        m_image.assign(std::istreambuf_iterator<char>(program), std::istreambuf_iterator<char>());
        if (m_image.size() > length) m_image.resize(length);
        m_length = static_cast<DWORD>(length);
        m_complete = complete != 0 && m_image.size() == length;
        m_holed = holed != 0;
        // Power came back over an unfinished image: only the loader can run.
        m_active = !ImageWhole();
    }
}

bool PmcLoader::Owns() { return m_active; }

// Opening with O_TRUNC empties the frames file, so it holds only the frames since this jump. A
// loader left active after a restart has not jumped, so it records nothing.
void PmcLoader::Jump() {
    if (m_faults.noLoader) return;
    m_active = true;
    m_partial.clear();
    if (m_frames >= 0) close(m_frames);
    m_frames = open((m_dir + "/frames").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

PmcLoader::~PmcLoader() {
    if (m_frames >= 0) close(m_frames);
}

void PmcLoader::Record(const BYTE* f) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string line;
    // Each byte becomes two upper-case hex digits, so every line is 128 digits plus a newline.
    for (size_t i = 0; i < kIapFrameSize; ++i) line += {kHex[f[i] >> 4], kHex[f[i] & 15]};
    line += '\n';
    if (m_frames < 0) return;
    ssize_t w = write(m_frames, line.data(), line.size());
    (void)w;
}

std::optional<std::array<BYTE, 4>> PmcLoader::Firmware() const {
    if (!ImageWhole() || m_image.size() < 4) return std::nullopt;
    return std::array<BYTE, 4>{m_image[0], m_image[1], m_image[2], m_image[3]};
}

// Returns a version only on the frame that gives the line back. Any bytes after that frame in the
// same chunk are not taken.
std::optional<std::array<BYTE, 4>> PmcLoader::Take(const BYTE* data, size_t n, const Send& send) {
    if (m_dead) return std::nullopt;
    auto now = std::chrono::steady_clock::now();
    // A pause in the middle of a frame loses what came before it.
    if (!m_partial.empty() && now - m_lastByte > kResyncGap) m_partial.clear();
    m_lastByte = now;
    // Counts every byte, including a skipped jump frame.
    m_taken += n;
    // A jump frame repeated while the loader listens is not the start of a loader frame.
    static const BYTE kJump[] = {0x81, 0x01, 0xFF, 0x00, 0x02, 0xFB, 0x82};
    // A jump frame is skipped only at a frame boundary and at the start of a chunk.
    if (m_partial.empty() && n >= sizeof kJump && std::memcmp(data, kJump, sizeof kJump) == 0) {
        data += sizeof kJump;
        n -= sizeof kJump;
    }
    // One chunk may complete several frames. A remainder waits in m_partial for the next chunk.
    for (size_t i = 0; i < n; ++i) {
        m_partial.push_back(data[i]);
        if (m_partial.size() < kIapFrameSize) continue;
        bool wasActive = m_active;
        Record(m_partial.data());
        Frame(m_partial.data(), send);
        m_partial.clear();
        if (wasActive && !m_active) return Firmware();
    }
    return std::nullopt;
}

void PmcLoader::Frame(const BYTE* f, const Send& send) {
    // Layout: the command is at 0, the sequence at 4 and the payload from 8.
    DWORD command = Word(f);
    const BYTE* payload = f + 8;
    switch (command) {
        case 0xAE:  // connect
            // The first failedConnects connects go unanswered; later ones are answered.
            if (m_connects++ < m_faults.failedConnects) return;
            Reply(f, {}, send, 0);
            return;
        case 0xA4:  // reset: the sequence starts again
            // The reset's payload sets the sequence the next 00 frame must carry.
            m_nextSequence = Word(payload);
            Reply(f, {}, send, 0);
            return;
        case 0xA6:
            Reply(f, {static_cast<BYTE>(kLoaderVersion)}, send, 0);
            return;
        case 0xB1: {
            std::vector<BYTE> id(4);
            PutWord(id.data(), kDeviceId);
            Reply(f, id, send, 0);
            return;
        }
        case 0xA2: {
            std::vector<BYTE> info(16);
            PutWord(&info[0], static_cast<DWORD>(kPmcProgramMax));
            PutWord(&info[4], m_length);
            PutWord(&info[8], static_cast<DWORD>(m_image.size()));
            PutWord(&info[12], ImageWhole() ? 1 : 0);
            Reply(f, info, send, 0);
            return;
        }
        case 0xFF:
            Reply(f, {}, send, 0);
            return;
        case 0xAD:  // run the application: only a whole image
            // The line is handed back before the reply goes out, so whoever reads the reply sees it back.
            if (ImageWhole()) m_active = false;
            Reply(f, {}, send, 0);
            return;
        case 0xA0:
        // Both kinds count toward K. A lost frame still takes its number but stores nothing and
        // gets no reply.
        case 0x00: {
            int k = ++m_dataFrames;
            if (k == m_faults.lostFrameAt) return;
            DWORD sequence = Word(f + 4);
            // An A0 frame carries the image length at payload+4 and data from payload+8, leaving
            // 40 bytes. A 00 frame carries 56.
            size_t offset = command == 0xA0 ? 8 : 0;
            if (command == 0xA0) {
                if (Word(payload + 4) > kPmcProgramMax) return;  // no room: no answer
                Erase(Word(payload + 4));
            } else if (sequence != m_nextSequence) {
                m_holed = true;  // a frame went missing in between
                SaveState();
            }
            // Replies carry sequence+1, so the host's next frame is expected at +2. An A0 with
            // sequence 10 is answered with 11, and 12 is expected next.
            m_nextSequence = sequence + 2;
            size_t room = kIapFrameSize - 8 - offset;
            // Length 100: the A0 stores 40 bytes, the first 00 stores 56, the next stores 4, and
            // any after that store nothing but are still answered.
            size_t left = m_length > m_image.size() ? m_length - m_image.size() : 0;
            size_t take = left < room ? left : room;
            if (k == m_faults.powerLossAt) {
                // Half of what the frame would store (28 of 56) reaches memory. Then the loader
                // goes dead and sends no reply.
                Append(payload + offset, take / 2);
                m_dead = true;
                m_powerLoss();
                return;
            }
            Append(payload + offset, take);
            // Passing k lets the echo and sequence faults hit data frames only.
            Reply(f, {}, send, k);
            return;
        }
        default:
            return;  // not a loader command: no answer
    }
}

// The echo goes in bytes 0-1 and bytes 2-3 stay zero. A bad echo adds 1 to the sum and a bad
// sequence adds 4. Data past 56 bytes is dropped.
void PmcLoader::Reply(const BYTE* request, const std::vector<BYTE>& data, const Send& send, int dataFrame) {
    std::vector<BYTE> reply(kIapFrameSize, 0);
    WORD sum = Sum(request);
    if (dataFrame && dataFrame == m_faults.badEchoAt) sum = static_cast<WORD>(sum + 1);
    reply[0] = static_cast<BYTE>(sum);
    reply[1] = static_cast<BYTE>(sum >> 8);
    DWORD sequence = Word(request + 4) + 1;
    if (dataFrame && dataFrame == m_faults.badSequenceAt) sequence += 4;
    PutWord(&reply[4], sequence);
    if (!data.empty())
        std::memcpy(&reply[8], data.data(), data.size() < kIapFrameSize - 8 ? data.size() : kIapFrameSize - 8);
    if (m_faults.shortReplies) reply.resize(8);
    // The first 4 bytes go out after lateMs and the rest after pauseMs, only if the first send
    // succeeded.
    if (m_faults.pauseMs) {
        const std::vector<BYTE> head(reply.begin(), reply.begin() + 4), rest(reply.begin() + 4, reply.end());
        if (send(head, m_faults.lateMs)) send(rest, m_faults.pauseMs);
        return;
    }
    send(reply, m_faults.lateMs);
}

// Truncates program.bin. A zero length makes an empty image whole at once.
void PmcLoader::Erase(DWORD length) {
    m_image.clear();
    m_length = length;
    m_complete = length == 0;
    m_holed = false;
    int fd = open((m_dir + "/program.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    SaveState();
}

void PmcLoader::Append(const BYTE* bytes, size_t n) {
    if (n == 0) return;
    m_image.insert(m_image.end(), bytes, bytes + n);
    int fd = open((m_dir + "/program.bin").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t w = write(fd, bytes, n);
        (void)w;
        close(fd);
    }
    // The image completes only when its size reaches the length exactly. The state is saved once,
    // at that moment.
    if (m_image.size() == m_length && !m_complete) {
        m_complete = true;
        SaveState();
    }
}

// Writing a temporary file and renaming it over the state means a reader finds either the old
// contents or the new, never a half-written file.
void PmcLoader::SaveState() {
    std::string path = m_dir + "/state", tmp = path + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
        std::fprintf(f, "%u %d %d\n", m_length, m_complete ? 1 : 0, m_holed ? 1 : 0);
        std::fclose(f);
        std::rename(tmp.c_str(), path.c_str());
    }
}

// The version is replaced only if a whole image of at least 4 bytes is stored. config keeps a
// pointer to the loader, so the loader must outlive any simulator built from config.
void AttachPmcLoader(McuSimConfig& config, PmcLoader& loader) {
    if (auto fw = loader.Firmware()) config.mcu.firmware = *fw;
    config.takeover = &loader;
}

}  // namespace sim
