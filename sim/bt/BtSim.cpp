// The simulated Bluetooth module: one thread reads the device's bytes from the terminal, answers AT
// commands, watches the reset and pairing lines and brings the host's link up and down.
#include "sim/BtSim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "qrx/boardapi.h"
#include "qrx/host.h"
#include "sim/PeerTerminal.h"

namespace sim {
namespace {

// GPIO lines: pairing (read), connected (driven by SetLink), reset (read).
constexpr DWORD kPinPairing = 82, kPinConnected = 83, kPinReset = 84;
constexpr int kWatchMs = 20;         // how often the pins and a waiting host are looked at
constexpr DWORD kRedialMs = 1500;    // a host the module hung up on tries again this much later
constexpr int kWriteStallMs = 1000;  // a reader that takes nothing for this long loses the rest
// Characters past this limit are dropped, but the CR still ends the command.
constexpr size_t kMaxCommand = 512;
// A data line with no LF is forwarded once it reaches this length.
constexpr size_t kMaxDataLine = 4096;
constexpr size_t kMaxKept = 1 << 20;  // bytes kept for the tests' look at the wire
// 10 bits at 9600 baud: 10 / 9600 s = 1.0416667 ms.
constexpr long kByteNs = 1041667;     // one byte at 9600 baud, 10 bits

// Commands answered with a plain OK; OnCommand gives "+++", ATH, ATZ and a bare AT+BTSCAN extra
// effects as well.
const char* const kOkCommands[] = {"+++",
                                   "AT+TYPE=0",
                                   "AT+BIND=1",
                                   "AT+AUTH=0",
                                   "AT+FLOWCONTROL=0",
                                   "AT+SCANTIME=1024,512,1024,512",
                                   "AT+SNIFF=0,0,0,0",
                                   "ATH",
                                   "AT+BTCANCEL",
                                   "ATZ",
                                   "AT+BTINFO?",
                                   "AT+BTSCAN"};

// Retries partial writes and EINTR; when the terminal is full, it waits up to kWriteStallMs for
// room and otherwise drops the rest without reporting it.
void WriteAll(int fd, const char* data, size_t n) {
    while (n > 0 && fd >= 0) {
        ssize_t w = write(fd, data, n);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, kWriteStallMs) <= 0) return;
    }
}

// Compares case-insensitively, so "0017e9a0b1c2" matches "0017E9A0B1C2".
bool SameAddress(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Makes bytes printable for the log: "AT\r" becomes AT\r written out literally, and byte 0x1B
// becomes \x1B.
std::string Shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else
            out += static_cast<char>(c);
    }
    return out;
}

// A linear congruential generator with a fixed static seed, so the noise sequence runs on across
// calls and is the same in each process; bits 16 to 23 give each byte.
std::string Noise(size_t n) {
    static unsigned seed = 12345;
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        char c = static_cast<char>((seed >> 16) & 0xFF);
        // LF and '$' are replaced, so noise never ends a line and never contains the '$' that
        // frame text starts with.
        s += c == '\n' || c == '$' ? '#' : c;
    }
    return s;
}

}  // namespace

// On null or an unknown name, out is left unchanged.
bool ParseBtType(const char* text, BtType& out) {
    if (!text) return false;
    if (strcasecmp(text, "btm4504c1x") == 0)
        out = BtType::Btm4504c1x;
    else if (strcasecmp(text, "bcd100") == 0)
        out = BtType::Bcd100;
    else
        return false;
    return true;
}

std::string FormatBtLogEntry(const BtLogEntry& e) {
    char head[32];
    std::snprintf(head, sizeof head, "[%10u] %c ", e.tick, static_cast<char>(e.kind));
    std::string s = head + Shown(e.text);
    if (!e.reply.empty()) s += " -> " + Shown(e.reply);
    return s;
}

BtSim::BtSim(const BtSimConfig& config) : m_config(config) {}

BtSim::~BtSim() { Stop(); }

bool BtSim::Start() {
    // A running worker means Start has already succeeded.
    if (m_thread.joinable()) return false;
    // Each failure records the reason and any errno text, then calls Stop to undo what was already
    // opened.
    auto fail = [this](const std::string& why) {
        m_error = why + (errno ? std::string(": ") + std::strerror(errno) : std::string());
        Stop();
        return false;
    };
    // Cleared so that a stale errno is not appended to a failure that set none.
    errno = 0;
    // 0 is accepted and skips the port map below.
    if (m_config.port < 0 || m_config.port > 9) return fail("port must be 1 to 9 (0: no port-map entry)");
    if (!OpenPeerTerminal(m_master, m_slave, m_slavePath)) return fail("pseudo-terminal");
    if (m_config.hostTerminal && !OpenPeerTerminal(m_hostMaster, m_hostSlave, m_hostPath))
        return fail("host pseudo-terminal");
    m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0) return fail("eventfd");
    if (!m_config.logFile.empty() && !(m_logFile = std::fopen(m_config.logFile.c_str(), "ae")))
        return fail("cannot open the log file " + m_config.logFile);
    if (m_config.port > 0) {
        if (!qrx::SetPortMapping(m_config.port, m_slavePath.c_str()))
            return fail("cannot record COM" + std::to_string(m_config.port) + " in the port map");
        m_mapped = true;
    }
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_wantLink = m_config.autoConnect;
        // With a null reason, SetLink bypasses its same-state check and drives pin 83 to the
        // no-host level without logging it.
        SetLink(false, nullptr);
        // The pins are sampled now, so WatchPins logs only changes made after Start.
        m_inReset = qrx::GpioPinLevel(kPinReset) != 0;
        m_pairing = qrx::GpioPinLevel(kPinPairing);
    }
    m_thread = std::thread([this] { Run(); });
    return true;
}

void BtSim::Stop() {
    // The worker stops first, so no thread is still using the descriptors closed below.
    StopPeerWorker(m_thread, m_wake);
    if (m_mapped) ReleasePortMapping(m_config.port, m_slavePath);
    m_mapped = false;
    for (int* fd : {&m_master, &m_slave, &m_wake, &m_hostMaster, &m_hostSlave}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (m_logFile) std::fclose(m_logFile);
    m_logFile = nullptr;
}

void BtSim::Run() {
    char buffer[4096];
    for (;;) {
        pollfd fds[3] = {{m_wake, POLLIN, 0}, {m_master, POLLIN, 0}, {m_hostMaster, POLLIN, 0}};
        // The timeout lets pins and redial delays be checked even when no bytes arrive; the host
        // terminal is polled only when it exists.
        int r = poll(fds, m_hostMaster >= 0 ? 3 : 2, kWatchMs);
        if (r < 0 && errno != EINTR) return;
        if (r > 0 && fds[0].revents) return;
        bool hostNews = false;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // The pins are files: looked at every kWatchMs, not on every byte that comes.
            if (qrx::LineTickCount() - m_watchedLine >= static_cast<DWORD>(kWatchMs)) {
                m_watchedLine = qrx::LineTickCount();
                WatchPins();
            }
            if (r > 0 && (fds[1].revents & POLLIN)) {
                ssize_t n = read(m_master, buffer, sizeof buffer);
                if (n > 0) OnDeviceBytes(buffer, static_cast<size_t>(n));
            }
            if (r > 0 && m_hostMaster >= 0 && (fds[2].revents & POLLIN)) {
                ssize_t n = read(m_hostMaster, buffer, sizeof buffer);
                // Host bytes are relayed as read, without waiting for LF; while the link is down
                // they are read and dropped.
                if (n > 0 && m_connected) RelayToDevice(std::string(buffer, static_cast<size_t>(n)));
            }
            // Runs every round, so a link waiting out kRedialMs comes up without any new event.
            TryConnect();
            hostNews = std::exchange(m_hostNews, false);
        }
        // After the unlock: a host woken under the lock would only block again on it.
        if (hostNews) m_hostCond.notify_all();
    }
}

// Called with m_lock held.
void BtSim::WatchPins() {
    const bool reset = qrx::GpioPinLevel(kPinReset) != 0;
    const DWORD pairing = qrx::GpioPinLevel(kPinPairing);
    if (reset != m_inReset) {
        m_inReset = reset;
        Record(BtLogEntry::Pin, reset ? "84=1 reset held" : "84=0 reset released");
        // Entering reset drops the link, leaves command mode and discards a half-collected line;
        // releasing reset only logs.
        if (reset) {
            SetLink(false, "reset");
            m_commandMode = false;
            m_pending.clear();
        }
    }
    if (pairing != m_pairing) {
        m_pairing = pairing;
        Record(BtLogEntry::Pin, pairing ? "82=1 pairing on" : "82=0 pairing off");
    }
}

// Reset blocks every link. BtType::Btm4504c1x needs the pairing line high and an AT+RADDR equal to
// the host's address. The other type needs mode 3, a bare AT+BTSCAN, or a scan address equal to
// the host's.
bool BtSim::Allowed() const {
    if (m_inReset) return false;
    if (m_config.type == BtType::Btm4504c1x) return m_pairing != 0 && SameAddress(m_raddr, m_config.hostAddr);
    return m_mode == 3 || m_scanAny || SameAddress(m_scanAddr, m_config.hostAddr);
}

void BtSim::TryConnect() {
    if (!m_wantLink || m_connected || !Allowed()) return;
    // 0 means no hang-up is pending. After a hang-up at tick 10000, the link cannot come up before
    // tick 11500.
    if (m_hangupLine != 0 && qrx::LineTickCount() - m_hangupLine < kRedialMs) return;
    SetLink(true, "host connected");
}

void BtSim::SetLink(bool up, const char* why) {
    const bool btm = m_config.type == BtType::Btm4504c1x;
    // A call with a reason that would not change the state is ignored, so repeated hang-ups log
    // once.
    if (why && up == m_connected) return;
    m_connected = up;
    m_commandMode = false;
    m_pending.clear();
    if (!up) m_hangupLine = qrx::LineTickCount();
    // The level depends on the type: BtType::Btm4504c1x drives 83 to 1 when connected and 0 when
    // not, and the other type does the reverse.
    const DWORD level = up == btm ? 1 : 0;
    qrx::SetGpioPinLevel(kPinConnected, level, true);
    if (why) Record(BtLogEntry::Link, why, level ? "83=1" : "83=0");
}

void BtSim::OnDeviceBytes(const char* data, size_t n) {
    // A chunk that would push the kept bytes past kMaxKept is dropped whole; it is kept even while
    // in reset or deaf.
    if (m_deviceBytes.size() + n <= kMaxKept) m_deviceBytes.append(data, n);
    if (m_inReset || m_deaf) return;
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (m_connected && !m_commandMode) {
            m_pending += c;
            if (c != '\n' && m_pending.size() < kMaxDataLine) continue;
            // Only a data line that is exactly "+++\r\n" switches to command mode; anything else,
            // including a cut line, goes to the host.
            if (m_pending == "+++\r\n") {
                m_commandMode = true;
                Record(BtLogEntry::Command, "+++\r", "OK\r\n");
                WriteDevice("OK\r\n");
            } else {
                Record(BtLogEntry::ToHost, m_pending);
                WriteHost(m_pending);
            }
            m_pending.clear();
            continue;
        }
        // Skips the LF that follows a command's CR.
        if (c == '\n' && m_pending.empty()) continue;
        if (c != '\r') {
            if (m_pending.size() < kMaxCommand) m_pending += c;
            continue;
        }
        std::string command;
        // Swapped out first, so m_pending is empty when OnCommand runs, even if it changes the
        // link.
        command.swap(m_pending);
        OnCommand(command);
    }
}

// Called with m_lock held; `command` without its CR.
void BtSim::OnCommand(const std::string& command) {
    const bool btm = m_config.type == BtType::Btm4504c1x;
    std::string reply = "OK\r\n";
    auto startsWith = [&command](const char* head) { return command.rfind(head, 0) == 0; };
    auto isAddress = [](const std::string& s) {
        return s.size() == 12 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c); });
    };
    if (command == "AT+NAME?") {
        reply = btm ? "+NAME:BTM4504C1X\r\nOK\r\n" : "+NAME:BCD100\r\nOK\r\n";
    } else if (startsWith("AT+RADDR=") && isAddress(command.substr(9))) {
        m_raddr = command.substr(9);
    } else if (startsWith("AT+BTNAME=\"") && command.size() > 12 && command.back() == '"') {
    } else if (command == "AT+BTMODE0" || command == "AT+BTMODE3") {
        // The last character, '0' or '3', becomes the mode.
        m_mode = command.back() - '0';
    } else if (startsWith("AT+BTSCAN") && command.size() == 23 && isAddress(command.substr(9, 12)) &&
               command.compare(21, 2, ",0") == 0) {
        // "AT+BTSCAN" plus 12 hex digits plus ",0" makes 23 characters; the address is characters
        // 9 to 20, and a set address ends scanning for any host.
        m_scanAddr = command.substr(9, 12);
        m_scanAny = false;
    } else if (std::find(std::begin(kOkCommands), std::end(kOkCommands), command) != std::end(kOkCommands)) {
        if (command == "+++") m_commandMode = m_connected;
        if (command == "AT+BTSCAN") m_scanAny = true;
        // Also stamps the hang-up time, so a host that still wants the link redials kRedialMs
        // later.
        if (command == "ATH" || command == "ATZ") SetLink(false, command == "ATH" ? "hang-up" : "module reset");
    } else {
        reply = "ERROR\r\n";
    }
    // Every command is logged with its CR put back, including ones answered ERROR.
    Record(BtLogEntry::Command, command + "\r", reply);
    WriteDevice(reply);
}

void BtSim::Record(BtLogEntry::Kind kind, const std::string& text, const std::string& reply) {
    BtLogEntry e;
    e.tick = GetTickCount();
    e.kind = kind;
    e.text = text;
    e.reply = reply;
    if (m_logFile) {
        // Written and flushed per entry so the file is complete while the process runs; only the
        // in-memory log is capped, at 100000 entries.
        std::fputs((FormatBtLogEntry(e) + "\n").c_str(), m_logFile);
        std::fflush(m_logFile);
    }
    if (m_log.size() < 100000) m_log.push_back(std::move(e));
}

void BtSim::WriteDevice(const std::string& bytes) {
    if (!m_config.pace) {
        WriteAll(m_master, bytes.data(), bytes.size());
        return;
    }
    // Paced output is written one byte at a time, each byte followed by a sleep that resumes with
    // the time left after EINTR. It runs under m_lock, so "OK\r\n" holds host calls back for about
    // 4.2 ms.
    for (char c : bytes) {
        WriteAll(m_master, &c, 1);
        timespec t{0, kByteNs};
        while (nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    }
}

void BtSim::WriteHost(const std::string& bytes) {
    if (m_toHost.size() + bytes.size() <= kMaxKept) m_toHost += bytes;
    // Run sees this flag and wakes WaitHost's waiters after unlocking.
    m_hostNews = true;
    if (m_hostMaster >= 0) WriteAll(m_hostMaster, bytes.data(), bytes.size());
}

// Called with m_lock held; the faults set for the next line apply here.
void BtSim::RelayToDevice(const std::string& bytes) {
    std::string out = bytes;
    // Garbage is used once. Inside the line, a 10-byte line gets the noise at index 5. Before the
    // line, the noise gets its own LF, so the device sees a separate bad line.
    if (m_garbage > 0) {
        if (m_garbageInside)
            out.insert(out.size() / 2, Noise(m_garbage));
        else
            out.insert(0, Noise(m_garbage) + "\n");
        m_garbage = 0;
    }
    // Logged after the garbage is added, so the log shows what the device receives.
    Record(BtLogEntry::ToDevice, out);
    if (m_split > 1) {
        const size_t pieces = static_cast<size_t>(m_split);
        m_split = 0;
        // The split is used once and ignores pacing. 10 bytes in 3 pieces gives a step of 3, and
        // so writes of 3, 3, 3 and 1 bytes.
        const size_t step = std::max<size_t>(1, out.size() / pieces);
        for (size_t at = 0; at < out.size(); at += step) {
            WriteAll(m_master, out.data() + at, std::min(step, out.size() - at));
            // Long enough for the device's reader to take each piece on its own.
            usleep(20000);
        }
        return;
    }
    WriteDevice(out);
}

void BtSim::HostConnect() {
    std::lock_guard<std::mutex> g(m_lock);
    m_wantLink = true;
    // Clears the redial wait; if the module does not allow the link yet, Run's TryConnect brings
    // it up later.
    m_hangupLine = 0;
    TryConnect();
}

void BtSim::HostDrop() {
    std::lock_guard<std::mutex> g(m_lock);
    m_wantLink = false;
    // Logs only if the link was up; the hang-up stamp starts the redial wait.
    SetLink(false, "host lost");
    // With autoConnect, the host wants the link again at once and reconnects after kRedialMs.
    m_wantLink = m_config.autoConnect;
}

bool BtSim::HostConnected() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_connected;
}

bool BtSim::HostSend(const std::string& bytes) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_connected) return false;
    // Host data goes through RelayToDevice, so a pending garbage or split fault applies to it.
    RelayToDevice(bytes);
    return true;
}

std::string BtSim::HostTake() {
    std::lock_guard<std::mutex> g(m_lock);
    std::string s;
    s.swap(m_toHost);
    return s;
}

bool BtSim::WaitHost(const std::string& text, int timeoutMs) const {
    std::unique_lock<std::mutex> g(m_lock);
    // The predicate is checked first, so text already held returns true at once; a HostTake in
    // between can remove it.
    return m_hostCond.wait_for(g, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_toHost.find(text) != std::string::npos; });
}

std::string BtSim::HostPeek() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_toHost;
}

void BtSim::SetDeaf(bool deaf) {
    std::lock_guard<std::mutex> g(m_lock);
    // The device's bytes are still kept for DeviceBytes, but nothing is parsed or answered;
    // m_pending keeps any half-collected line.
    m_deaf = deaf;
}

void BtSim::InjectGarbage(size_t n, bool insideLine) {
    std::lock_guard<std::mutex> g(m_lock);
    // n = 0 cancels a pending garbage fault.
    m_garbage = n;
    m_garbageInside = insideLine;
}

void BtSim::InjectSplit(int pieces) {
    std::lock_guard<std::mutex> g(m_lock);
    m_split = pieces;
}

bool BtSim::Flood(size_t n) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_connected) return false;
    Record(BtLogEntry::ToDevice, "(flood of " + std::to_string(n) + " bytes)");
    const std::string noise = Noise(n);
    // Written directly, so no pacing is applied, no pending garbage or split is used up, and the
    // noise holds no LF.
    WriteAll(m_master, noise.data(), noise.size());
    return true;
}

std::string BtSim::DeviceBytes() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_deviceBytes;
}

std::vector<BtLogEntry> BtSim::Log() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_log;
}

std::vector<std::string> BtSim::Commands() const {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<std::string> out;
    for (const BtLogEntry& e : m_log)
        if (e.kind == BtLogEntry::Command) out.push_back(e.text);
    return out;
}

int BtSim::Mode() const {
    std::lock_guard<std::mutex> g(m_lock);
    // Only 0 and 3 are ever set, 0 at first.
    return m_mode;
}

}  // namespace sim
