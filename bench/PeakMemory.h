#pragma once

// The peak resident memory of one run inside a bench process: the kernel's high-water
// mark is reset before the run and read after it, so that an earlier, larger run does
// not hide a later one.

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace kest::bench {

/// Resets the process's high-water mark of resident memory to what it holds now.
inline void resetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

/// The high-water mark of resident memory since the last reset, in MB (the process's
/// whole peak where the kernel keeps no such mark).
inline double peakMemoryMB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

} // namespace kest::bench
