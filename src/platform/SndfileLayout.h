#pragma once
// The plain-PCM sample layout behind a libsndfile format code, shared by its reader and writer.

#include <sndfile.h>

#include <optional>

#include "platform/AudioFile.h"

namespace quorvel::detail {

// Absent for containers or encodings whose data is not plain interleaved linear PCM.
inline std::optional<PcmLayout> sndfilePcmLayout(int format) {
    const int major = format & SF_FORMAT_TYPEMASK, sub = format & SF_FORMAT_SUBMASK, endian = format & SF_FORMAT_ENDMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64 && major != SF_FORMAT_W64 &&
        major != SF_FORMAT_AIFF && major != SF_FORMAT_CAF)
        return std::nullopt;
    PcmLayout l;
    switch (sub) {
    case SF_FORMAT_PCM_S8: l.bytesPerSample = 1; break;
    case SF_FORMAT_PCM_U8: l.bytesPerSample = 1; l.isUnsigned = true; break;
    case SF_FORMAT_PCM_16: l.bytesPerSample = 2; break;
    case SF_FORMAT_PCM_24: l.bytesPerSample = 3; break;
    case SF_FORMAT_PCM_32: l.bytesPerSample = 4; break;
    case SF_FORMAT_FLOAT: l.bytesPerSample = 4; l.isFloat = true; break;
    case SF_FORMAT_DOUBLE: l.bytesPerSample = 8; l.isFloat = true; break;
    default: return std::nullopt;
    }
    // AIFF and CAF default to big-endian, the RIFF family is little-endian; explicit bits win.
    const bool bigByDefault = major == SF_FORMAT_AIFF || major == SF_FORMAT_CAF;
    l.isBigEndian = l.bytesPerSample > 1 && (endian == SF_ENDIAN_BIG || (endian == SF_ENDIAN_FILE && bigByDefault));
    return l;
}

} // namespace quorvel::detail
