#pragma once
// Watches the calling thread with strace while a piece of code runs, for tests that check
// which system calls it made (a sync before a rename, no signal sent).

#include <functional>
#include <string>

namespace halvo::testing {

// Runs `body` while strace traces the calls named by `filter` (strace's -e expression, e.g.
// "trace=fsync,rename") made by this thread; returns strace's log.
std::string syscalls_during(const std::string& filter, const std::function<void()>& body);

// The same for every thread of this process and every child they start (strace -f), with
// strings shown whole up to 64 KiB; each line begins with the id of the thread that made it.
std::string process_syscalls_during(const std::string& filter, const std::function<void()>& body);

}  // namespace halvo::testing
