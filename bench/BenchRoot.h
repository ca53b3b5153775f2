// A device root of its own for a benchmark, so the port map of a real one is left alone. The root the
// program ran in comes back before the folder goes: what still writes to the device (threads and
// libraries ending with the program) never makes the folder again.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "qrx/host.h"

class BenchRoot {
public:
    explicit BenchRoot(const char* prefix = "qrx-bench") {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        m_path = pattern;
        const char* old = getenv("QRX_DEVICE_ROOT");
        if (old != nullptr) m_old = old;
        setenv("QRX_DEVICE_ROOT", m_path.c_str(), 1);
        qrx::ReloadHostConfig();
    }
    ~BenchRoot() {
        if (m_path.empty()) return;
        if (m_old.empty()) {
            unsetenv("QRX_DEVICE_ROOT");
        } else {
            setenv("QRX_DEVICE_ROOT", m_old.c_str(), 1);
        }
        qrx::ReloadHostConfig();
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    BenchRoot(const BenchRoot&) = delete;
    BenchRoot& operator=(const BenchRoot&) = delete;
    bool Ok() const { return !m_path.empty(); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    std::string m_old;
};
