#pragma once
// Thread names for logs. Linux cuts a thread's kernel name at 15 bytes and several of our
// threads have longer names, so each thread keeps its full name itself.
#include <string>

namespace quillmar::platform {

// Remembers `name` as the calling thread's name and gives the kernel its first 15 bytes
// (cut back to a whole UTF-8 character), which is what ps and debuggers show.
void set_current_thread_name(std::string name);

// The name given with set_current_thread_name; without one, "main" for the process's
// main thread and "unnamed" for any other thread.
std::string current_thread_name();

// Gives the process the name ps and top show for it, which is its main thread's kernel
// name (the first 15 bytes, as above); called on the main thread. The name in logs stays
// "main". Threads started afterwards begin with this kernel name until they name themselves.
void set_process_name(const std::string& name);

// The kernel's name of the calling thread (at most 15 bytes). Threads started by
// libraries (SDL's audio threads, for instance) are recognisable only by this name.
// Asked of the kernel once per thread and then remembered; the two calls above update
// it. A library names its threads as it starts them, before they run our code, so a
// name given later by a direct system call (rather than through set_current_thread_name)
// is not seen once the thread has read its name.
std::string system_thread_name();

}  // namespace quillmar::platform
