// The shared screen: composing three windows of two programs, a tap travelling from the control
// socket through the screen server into another program's window procedure, and a second of a
// screen where nothing changes. The two programs are this benchmark program started again in a
// peer role.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "BenchRoot.h"
#include "qrx/host.h"

// The process environment. Spawn copies it so each peer inherits it along with its two extra
// variables.
extern char** environ;

// Host-side entry points of the screen server inside the platform library.
namespace qrx::win::remote {
// SharedScreen passes its own m_error here, so whatever is written there becomes the skip message
// of every benchmark.
bool StartScreenServer(std::string* error);
bool ComposeSharedScreen(std::vector<uint32_t>& pixels);
void RunComposer(const std::function<void(const std::vector<uint32_t>&)>& present);
void StopComposer();
unsigned long long ComposeCount();
bool WaitComposed(DWORD deviceMs);
}  // namespace qrx::win::remote

namespace {

// The write end of the tap pipe in a peer process, taken from QRX_BENCH_PIPE. It stays -1 in the
// benchmark process itself.
int g_tapPipe = -1;

struct PeerWindow {
    COLORREF color;
};

LRESULT CALLBACK PeerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        // The fill colour is the one RunPeer stored in the window's user data. The brush is made
        // and deleted on every paint.
        HBRUSH brush = CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_LBUTTONDOWN) {
        // Each tap becomes one byte on the pipe, which BM_TapToWindowProc reads. A failed write
        // ends the peer with status 3.
        char b = 1;
        if (write(g_tapPipe, &b, 1) != 1) _exit(3);
        return 0;
    }
    return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// Peer role: QRX_BENCH_PEER="name x y w h bbggrr;..." makes one window per entry.
int RunPeer(const char* plan) {
    // The peer is killed when its parent dies. If the parent had already died and init adopted the
    // peer, getppid() is 1 and the peer returns at once.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) return 0;
    const char* pipe = getenv("QRX_BENCH_PIPE");
    g_tapPipe = pipe ? atoi(pipe) : -1;
    std::string all = plan;
    size_t start = 0;
    // Entries are split on ';'. For the last entry, end becomes the string's size, and start = end
    // + 1 ends the loop.
    while (start < all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        char name[32] = {};
        int x, y, w, h;
        unsigned color;
        // All six fields must parse, or the peer exits with 2, and the name is cut to 31
        // characters. "BenchB0 300 50 500 400 0000ff" makes a 500 by 400 window at (300, 50) with
        // colour 0x0000ff, which is red as a COLORREF.
        if (sscanf(all.substr(start, end - start).c_str(), "%31s %d %d %d %d %x", name, &x, &y, &w, &h, &color) != 6)
            return 2;
        std::u16string cls;
        // The name is widened char by char, so only plain ASCII names keep their meaning. It
        // serves as both class name and window title.
        for (const char* c = name; *c; ++c) cls.push_back(static_cast<char16_t>(*c));
        WNDCLASSW wc{};
        wc.lpfnWndProc = PeerProc;
        wc.lpszClassName = cls.c_str();
        RegisterClassW(&wc);
        HWND hwnd = CreateWindowExW(0, cls.c_str(), cls.c_str(), WS_POPUP, x, y, w, h, nullptr, nullptr, nullptr, nullptr);
        // A window that cannot be created ends the peer with status 4.
        if (!hwnd) return 4;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(color));
        ShowWindow(hwnd, SW_SHOW);
        UpdateWindow(hwnd);
        start = end + 1;
    }
    MSG m;
    // The peer then serves its windows' messages until GetMessageW returns WM_QUIT or an error.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    return 0;
}

struct PeerRole {
    // A global constructor, so it runs in every start of this program before the benchmark main.
    // With QRX_BENCH_PEER set, the process runs as a peer, and _exit keeps it from ever reaching
    // the benchmarks or static destructors.
    PeerRole() {
        if (const char* plan = getenv("QRX_BENCH_PEER")) _exit(RunPeer(plan));
    }
} g_peerRole;

int ControlSocket() {
    std::string path = qrx::PlatformStatePath("screen.sock");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf keeps the path within sun_path, cutting it if it is too long.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Returns -1 when the socket cannot be made or cannot connect.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// Sends one command and reads its answer line; false on anything but "ok".
bool Command(int fd, const std::string& command) {
    std::string line = command + "\n";
    // With MSG_NOSIGNAL, a closed connection gives a failed send rather than SIGPIPE. A short send
    // also counts as failure.
    if (send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return false;
    std::string answer;
    char c;
    // Reads one byte at a time, so nothing past the newline is consumed and the next command's
    // answer stays whole. Each byte may take up to 30 s, and 256 bytes without a newline fail.
    while (answer.size() < 256) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0 || recv(fd, &c, 1, 0) != 1) return false;
        if (c == '\n') return answer == "ok";
        answer.push_back(c);
    }
    return false;
}

class SharedScreen {
public:
    // Built on first use and shared by all three benchmarks. Every later call returns the same
    // screen, whether ready or failed.
    static SharedScreen& Get() {
        static SharedScreen screen;
        return screen;
    }
    bool Ready() const { return m_ready; }
    const std::string& Error() const { return m_error; }
    int Control() const { return m_control; }
    int TapPipe() const { return m_pipe[0]; }
    const std::vector<pid_t>& Peers() const { return m_peers; }
    // The display's composer, once; it ends with the screen.
    void StartComposer() {
        // Starts the thread only if none is running. RunComposer gets no presenter, so the
        // composed pictures are shown nowhere.
        if (!m_composer.joinable()) m_composer = std::thread([] { qrx::win::remote::RunComposer(nullptr); });
    }

private:
    // Set-up runs in order: device root, screen server, tap pipe, two peer programs, control
    // socket, then a wait for each window. The first failure stops it there, and Ready stays
    // false.
    SharedScreen() {
        if (!m_root.Ok()) {
            Fail("no temporary folder");
            return;
        }
        if (!qrx::win::remote::StartScreenServer(&m_error)) return;
        if (pipe(m_pipe) != 0) {
            Fail("no pipe");
            return;
        }
        // Two programs with three windows: the first makes BenchA0 and BenchA1, the second makes
        // BenchB0.
        Spawn("BenchA0 0 0 500 300 ff0000;BenchA1 100 200 500 280 00ff00");
        Spawn("BenchB0 300 50 500 400 0000ff");
        m_control = ControlSocket();
        if (m_control < 0) {
            Fail("no control socket");
            return;
        }
        for (const char* cls : {"BenchA0", "BenchA1", "BenchB0"}) {
            // Each wait sends the server a class name and 30, and must be answered with ok.
            if (!Command(m_control, std::string("wait ") + cls + " 30")) {
                Fail(std::string("no window ") + cls);
                return;
            }
        }
        m_ready = true;
    }
    ~SharedScreen() {
        // The composer is stopped, then joined. Each peer then gets SIGTERM and is reaped with
        // waitpid.
        if (m_composer.joinable()) {
            qrx::win::remote::StopComposer();
            m_composer.join();
        }
        for (pid_t p : m_peers) {
            kill(p, SIGTERM);
            waitpid(p, nullptr, 0);
        }
    }
    void Fail(const std::string& why) { m_error = why; }
    void Spawn(const std::string& plan) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("QRX_BENCH_PEER=" + plan);
        // pipe() sets no close-on-exec flag, so the spawned program inherits both ends. Passing
        // the write end's number is enough for the peer to write to it.
        env.push_back("QRX_BENCH_PIPE=" + std::to_string(m_pipe[1]));
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        // /proc/self/exe names this very program, so each peer is this benchmark binary started
        // again.
        char self[] = "/proc/self/exe";
        char* argv[] = {self, nullptr};
        pid_t pid;
        // A failed spawn records no pid. The missing window then fails its wait in the
        // constructor.
        if (posix_spawn(&pid, self, nullptr, nullptr, argv, envp.data()) == 0) m_peers.push_back(pid);
    }

    BenchRoot m_root;
    std::string m_error;
    int m_pipe[2] = {-1, -1};
    int m_control = -1;
    std::vector<pid_t> m_peers;
    std::thread m_composer;
    bool m_ready = false;
};

void BM_ScreenCompose(benchmark::State& state) {
    auto& screen = SharedScreen::Get();
    if (!screen.Ready()) {
        state.SkipWithError(screen.Error().c_str());
        return;
    }
    std::vector<uint32_t> pixels;
    for (auto _ : state) {
        qrx::win::remote::ComposeSharedScreen(pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
}
BENCHMARK(BM_ScreenCompose)->Unit(benchmark::kMicrosecond);

void BM_TapToWindowProc(benchmark::State& state) {
    auto& screen = SharedScreen::Get();
    if (!screen.Ready()) {
        state.SkipWithError(screen.Error().c_str());
        return;
    }
    for (auto _ : state) {
        // A point only the second program's window covers.
        if (!Command(screen.Control(), "tap 750 100")) {
            state.SkipWithError("tap refused");
            return;
        }
        pollfd p{screen.TapPipe(), POLLIN, 0};
        char b;
        // No byte within 10 s stops the benchmark with an error.
        if (poll(&p, 1, 10000) <= 0 || read(screen.TapPipe(), &b, 1) != 1) {
            state.SkipWithError("the window procedure never saw the tap");
            return;
        }
    }
}
BENCHMARK(BM_TapToWindowProc)->Unit(benchmark::kMicrosecond);

// CPU time in ms of a process's threads by the kernel's run times; this process without the
// measuring thread, so that only the server's threads count.
double CpuMs(pid_t pid) {
    std::string self = std::to_string(gettid());
    double ns = 0;
    std::error_code ec;
    // Each thread's schedstat begins with its time on CPU in nanoseconds. A missing process leaves
    // ec set and the loop empty, giving 0.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        // The calling thread is skipped only when measuring this process itself.
        if (pid == getpid() && task.path().filename() == self) continue;
        std::ifstream in(task.path() / "schedstat");
        double run = 0;
        if (in >> run) ns += run;
    }
    return ns / 1e6;
}

double DeviceCpuMs(const std::vector<pid_t>& peers) {
    // This process holds the screen server's threads, and each peer adds its own.
    double ms = CpuMs(getpid());
    for (pid_t p : peers) ms += CpuMs(p);
    return ms;
}

// The server with a display to feed (the picture goes nowhere) and the programs' windows up, while
// nothing changes: no picture should be made, and the server and the programs should sleep.
void BM_ScreenIdle(benchmark::State& state) {
    auto& screen = SharedScreen::Get();
    if (!screen.Ready()) {
        state.SkipWithError(screen.Error().c_str());
        return;
    }
    // StartComposer is called only in this benchmark. It is the only one that measures with the
    // composer running.
    screen.StartComposer();
    // Both the idle command and a finished compose must arrive within 30 s before measuring
    // begins.
    if (!Command(screen.Control(), "idle 30000") || !qrx::win::remote::WaitComposed(30000)) {
        state.SkipWithError("the screen did not settle");
        return;
    }
    unsigned long long composes = 0;
    double cpu = 0;
    // Iterations(1) gives a single pass: a one-second sleep between two readings of the compose
    // count and of CPU time.
    for (auto _ : state) {
        unsigned long long before = qrx::win::remote::ComposeCount();
        double cpuBefore = DeviceCpuMs(screen.Peers());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        composes = qrx::win::remote::ComposeCount() - before;
        cpu = DeviceCpuMs(screen.Peers()) - cpuBefore;
    }
    // The counters hold the deltas over that single second.
    state.counters["composes"] = static_cast<double>(composes);
    state.counters["cpu_ms"] = cpu;
}
BENCHMARK(BM_ScreenIdle)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
