// The server's heap in transparent huge pages.
//
// A workspace check allocates tens of megabytes within a second, on every worker at once. In 4 KiB
// pages each is a fault of its own, and faults taken by several threads of one process at once
// cost the kernel (a hypervisor's more so) about twice as much each: opening 1,700 documents cost
// a third more CPU on six processors than on two, most of it in page faults. glibc's malloc asks
// for huge pages when its `glibc.malloc.hugetlb` tunable is 1, and reads tunables only from the
// environment as a process starts; so the server starts itself once more with the tunable added,
// then takes back the caller's environment, which the processes it starts (Python runs) inherit.
// A caller that sets the tunable itself keeps its own choice.
#pragma once

namespace quilm::runtime {

// Call first in `main`, with its `argv`, before any thread starts. Replaces the process with the
// same program, given the same arguments, once per start; returns in the process that is to serve
// (also when the program cannot be started again: it then serves without huge pages).
void start_with_huge_pages(char** argv);

}  // namespace quilm::runtime
