#pragma once
// The timecode an iXML document states of its file, and moving it for a cut. iXML says where the
// recording starts twice over: TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI/LO (two 32-bit halves of one
// count, in samples at TIMESTAMP_SAMPLE_RATE, the file's own rate when absent) and, when the recorder
// mirrored its bext record, BWF_TIME_REFERENCE_HIGH/LOW inside the BEXT element (in samples at the
// file's rate, as bext's time reference). A copy that starts later must move both as it moves bext's
// time reference, or the file carries two timecodes.

#include <cstdint>
#include <optional>
#include <span>

#include "wavmeta/ByteOrder.h"

namespace quorvel::IXMLTimestamp {

struct Stamps {
    std::optional<uint64_t> samplesSinceMidnight; // both halves present and plain decimal numbers
    std::optional<double> timestampRate;          // TIMESTAMP_SAMPLE_RATE, Hz, when positive
    std::optional<uint64_t> bextTimeReference;    // BEXT/BWF_TIME_REFERENCE_HIGH/LOW
};

// What the document states; fields it does not hold (or holds in a form other than a decimal number)
// are absent. Reads up to the first zero byte (chunks are often padded with zeros) and, in a
// document that is not well-formed, what lies before the fault.
Stamps read(std::span<const uint8_t> ixml);

// The document with every stamp that `read` finds moved by startFrame frames of a file of
// fileSampleRate Hz (TIMESTAMP_SAMPLES_SINCE_MIDNIGHT in its own rate, rounded to the nearest sample);
// only the digits of those elements change, every other byte stays as it was.
Bytes forCut(const Bytes& ixml, uint64_t startFrame, double fileSampleRate);

} // namespace quorvel::IXMLTimestamp
