#pragma once
// Memory that one thread reuses while it analyses many files in a row: the loudness pass's decode
// block (with the decoder's conversion space), the 4 s excerpt, and the descriptors' spectra and
// transforms. Analysed one by one, every file allocated and freed a few megabytes; in worker threads
// the C library hands such memory back to the kernel between files, so each file paid for it again in
// page faults and system time. With an arena the first file sizes the buffers and the following files
// of the same shape allocate nothing large.
//
// An arena belongs to one thread at a time and is never shared; the results handed out of an analysis
// are copies and stay valid after the arena is reused or destroyed.

#include "analysis/AcousticFeatures.h"
#include "analysis/Excerpt.h"
#include "platform/AudioFile.h"

namespace quorvel {

struct AnalysisArena {
    AudioBuffer block{0, 0};            // decode block of the loudness pass, then of the excerpt
    Excerpt excerpt;                    // the excerpt the descriptors read
    AcousticFeatures::Scratch features; // the descriptors' working memory
};

} // namespace quorvel
