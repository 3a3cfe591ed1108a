#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

#include "core/bytes.h"
#include "support/phone_client.h"

namespace vt::bench {

// Keeps a benchmark's log lines away from the user's folders and the terminal.
void quietLogging();

// Drains each socket on a thread of its own until it has seen `frames` frames.
class FrameReaders {
public:
    FrameReaders(std::vector<test::PhoneClient>& sockets, int frames);
    // Waits for every reader; false when one of them failed to read.
    bool join();

private:
    std::vector<std::thread> threads_;
    std::atomic<bool> failed_{false};
};

// The processor time the calling thread has used so far, in seconds.
double threadCpuSeconds();

// The median of `values` (not empty).
double median(std::vector<double> values);

// Has the kernel read every page of `buffers` once (written into a memory file),
// as read() leaves the buffers it fills. Where page tables are shadowed by a
// hypervisor (seen on the PVM guests these benchmarks run on, with page-table
// isolation), the kernel's first read of each 4 KiB page of freshly written
// memory costs an exit to the hypervisor, about 7 us: sending frames built in
// advance then runs at 300-700 MB/s against 3-5 GB/s once their pages have been
// read by the kernel, and how much of them was fresh depends on where the
// allocator put them. Frames to be sent in a timed run go through this, or
// through an untimed send, first.
void readByKernel(const std::vector<ByteView>& buffers);

// The baseline of a slide-image fan-out: seconds to write `images` slide-image
// frames of `imageBytes` each to `sockets` loopback sockets with plain asio
// writes, one target after another, each awaited and each frame offered to the
// kernel whole (the transport's order of work and write sizes), read by the
// same phone reader, on an io_context run by `threads` threads. With one, as in
// the application, each turn of the event loop that has handlers queued also
// polls the sockets; with a second thread waiting in that poll, the first runs
// handlers without it. The frames are sent once untimed before the timed pass,
// as the measured sides send a first stream untimed, so the kernel has read them
// (see readByKernel) as the services' image bytes are by the read() that fills
// them. `passes` timed passes follow, back to back. With one thread and
// `writerCpuPerImage`, that thread's processor time per image (all sockets'
// writes of it) over the timed passes lands there, in seconds; -1 otherwise.
double rawFanoutSeconds(int sockets, int images, std::size_t imageBytes, unsigned threads, int passes = 1,
                        double* writerCpuPerImage = nullptr);

// One row of a fan-out benchmark for `targets` phones: `rounds` rounds, each a
// run of `measured` (seconds to send `images` frames of `imageBytes` to every
// target) and then one of the raw baseline on `rawThreads` threads, so that
// load from elsewhere on the machine hits both alike. Prints the best MB/s of
// both with the rounds' range, the ratio of the bests and the median of each
// round's own ratio (measured / raw speed), and below, with one raw thread, the
// raw writer's processor time per image. With `passes` above one, each side
// of a round times that many sends of the frames back to back, `measured`
// included.
void printFanoutRow(int targets, int rounds, int images, std::size_t imageBytes, unsigned rawThreads,
                    const std::function<double()>& measured, int passes = 1);
// The heading over those rows; `measured` names the measured side.
void printFanoutHeading(const char* targets, const char* measured);

}  // namespace vt::bench
