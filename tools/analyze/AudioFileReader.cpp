/*
 * Opens an audio file by descriptor, checks that it is a regular file, and walks a WAV, RF64 or
 * AIFF header's chunks itself before libsndfile sees the file, so the declared channel count and
 * length are known even for a file libsndfile refuses. open() turns every refusal into one line
 * naming the file. read() then hands out libsndfile's interleaved floats channel by channel,
 * counting frames and non-finite samples and keeping any decode error. After a short read,
 * shortfall() compares the frames read with the declared length. The reader owns both the
 * descriptor and the SNDFILE handle until its destructor closes them.
 */
#include "AudioFileReader.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvra::analyze
{

namespace
{
// Bounds the header walks, so a file made of very many small chunks cannot make them long.
constexpr int kMaxHeaderChunks = 4096;   // a header walk never takes longer than this many chunks

/** What a WAV, RF64 or AIFF header declares, read by walking its chunk headers only: the
    channel count (so a count libsndfile refuses can still be named) and the length. -1 for
    what it does not say. */
struct DeclaredLayout
{
    int channels = -1;
    juce::int64 frames = -1;
};

// pread reads at an absolute offset and leaves the descriptor's file position untouched; a short
// read counts as failure.
bool readAt (int fd, juce::int64 offset, void* destination, size_t bytes)
{
    return ::pread (fd, destination, bytes, (off_t) offset) == (ssize_t) bytes;
}

uint32_t little32 (const uint8_t* p) { return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24); }
uint16_t little16 (const uint8_t* p) { return (uint16_t) (p[0] | (p[1] << 8)); }
uint64_t little64 (const uint8_t* p) { return (uint64_t) little32 (p) | ((uint64_t) little32 (p + 4) << 32); }
uint32_t big32 (const uint8_t* p) { return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3]; }
uint16_t big16 (const uint8_t* p) { return (uint16_t) ((p[0] << 8) | p[1]); }

// Starts after the 12-byte container header and visits chunks in order until "data". The frame
// count needs "fmt " to come before "data"; otherwise linear stays false and frames stays -1. For
// example, 1,764,000 data bytes with a blockAlign of 4 give 441,000 frames.
DeclaredLayout scanWave (int fd, juce::int64 fileSize, bool rf64)
{
    DeclaredLayout layout;
    juce::int64 offset = 12;
    uint64_t ds64DataBytes = 0;
    int blockAlign = 0;
    bool linear = false;   // PCM, float, A-law or mu-law: a frame is blockAlign bytes

    for (int chunk = 0; chunk < kMaxHeaderChunks && offset + 8 <= fileSize; ++chunk)
    {
        uint8_t header[8];
        if (! readAt (fd, offset, header, sizeof (header)))
            break;

        const auto size = little32 (header + 4);
        const auto body = offset + 8;

        if (std::memcmp (header, "ds64", 4) == 0)
        {
            uint8_t ds64[16];
            // The data length is the 64-bit value at byte 8 of the ds64 body.
            if (readAt (fd, body, ds64, sizeof (ds64)))
                ds64DataBytes = little64 (ds64 + 8);
        }
        else if (std::memcmp (header, "fmt ", 4) == 0)
        {
            // Zero-filled and read for at most the chunk's size, so a 16-byte fmt chunk leaves the
            // sub-format bytes at 0. A zero-size chunk reads nothing and yields 0 channels, which
            // open() refuses.
            uint8_t format[26] {};
            if (readAt (fd, body, format, std::min<size_t> (sizeof (format), size)))
            {
                auto tag = little16 (format);
                if (tag == 0xfffe && size >= 26)
                    tag = little16 (format + 24);   // WAVE_FORMAT_EXTENSIBLE: the sub-format's tag

                layout.channels = little16 (format + 2);
                blockAlign = little16 (format + 12);
                linear = tag == 1 || tag == 3 || tag == 6 || tag == 7;
            }
        }
        else if (std::memcmp (header, "data", 4) == 0)
        {
            // An RF64 data chunk whose 32-bit size is all ones takes its length from ds64; with no
            // ds64 before it, that length is 0.
            const auto bytes = rf64 && size == 0xffffffffu ? ds64DataBytes : (uint64_t) size;

            // The min keeps a huge ds64 value from overflowing the signed conversion.
            if (linear && blockAlign > 0)
                layout.frames = (juce::int64) std::min<uint64_t> (bytes / (uint64_t) blockAlign, (uint64_t) std::numeric_limits<juce::int64>::max());

            // Nothing after the data chunk is needed, and skipping its body could mean a very long
            // jump.
            break;
        }

        // Chunk bodies are padded to an even length: a 5-byte chunk at offset 12 leads to the next
        // one at 12 + 8 + 5 + 1 = 26.
        offset = body + (juce::int64) size + (size & 1);
    }

    return layout;
}

// Big-endian counterpart of scanWave. COMM states the frame count directly, so no bytes-per-frame
// are needed; without a COMM chunk both fields stay -1.
DeclaredLayout scanAiff (int fd, juce::int64 fileSize)
{
    DeclaredLayout layout;
    juce::int64 offset = 12;

    for (int chunk = 0; chunk < kMaxHeaderChunks && offset + 8 <= fileSize; ++chunk)
    {
        uint8_t header[8];
        if (! readAt (fd, offset, header, sizeof (header)))
            break;

        const auto size = big32 (header + 4);

        if (std::memcmp (header, "COMM", 4) == 0)
        {
            uint8_t common[6];
            if (readAt (fd, offset + 8, common, sizeof (common)))
            {
                layout.channels = big16 (common);
                layout.frames = big32 (common + 2);
            }

            break;
        }

        offset += 8 + (juce::int64) size + (size & 1);
    }

    return layout;
}

// Only RIFF, RF64 or BW64 with WAVE, and FORM with AIFF or AIFC, are walked. Any other file, or
// one shorter than 12 bytes, declares nothing here.
DeclaredLayout scanHeader (int fd, juce::int64 fileSize)
{
    uint8_t head[12];

    if (fileSize < 12 || ! readAt (fd, 0, head, sizeof (head)))
        return {};

    const auto is = [&head] (int at, const char* tag) { return std::memcmp (head + at, tag, 4) == 0; };

    if ((is (0, "RIFF") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
        return scanWave (fd, fileSize, ! is (0, "RIFF"));

    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return scanAiff (fd, fileSize);

    return {};
}

/** Formats whose header states the length exactly; the others (Ogg, Opus, MP3) only estimate it. */
bool declaresExactLength (int format)
{
    // The type mask keeps the container kind from libsndfile's combined format code and drops the
    // sample encoding.
    switch (format & SF_FORMAT_TYPEMASK)
    {
        case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_RF64: case SF_FORMAT_W64:
        case SF_FORMAT_AIFF: case SF_FORMAT_CAF: case SF_FORMAT_FLAC:
            return true;
        default:
            return false;
    }
}

/** libsndfile's message without its "Error : " prefix and the closing full stop. */
juce::String libsndfileReason (const char* message)
{
    auto text = juce::String::fromUTF8 (message).trim();

    if (text.startsWithIgnoreCase ("Error :"))
        text = text.fromFirstOccurrenceOf (":", false, false).trim();

    return text.trimCharactersAtEnd (".");
}

/** A length for a message: seconds, or frames when it is shorter than a hundredth of one. */
juce::String durationText (juce::int64 frames, double rate)
{
    // The rate is at least 8 kHz once open() has accepted it. 12.34 s gives "12.3 s", 0.5 s gives
    // "0.50 s", and 100 frames at 48 kHz (0.002 s) give "100 frames".
    const auto seconds = (double) frames / rate;

    if (seconds >= 10.0)
        return juce::String (seconds, 1) + " s";

    if (seconds >= 0.01)
        return juce::String (seconds, 2) + " s";

    return juce::String (frames) + (frames == 1 ? " frame" : " frames");
}
} // namespace

//==============================================================================
std::unique_ptr<AudioFileReader> AudioFileReader::open (const juce::File& file, juce::String& error)
{
    const auto name = "'" + file.getFullPathName() + "'";
    const auto path = file.getFullPathName().toStdString();

    // Non-blocking, so that a FIFO without a writer is refused instead of waited for.
    const auto fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);

    // errno is saved at once, before later calls can overwrite it.
    if (fd < 0)
    {
        const auto reason = errno;
        error = reason == ENOENT ? name + ": no such file" : name + " cannot be opened: " + juce::String (std::strerror (reason));
        return nullptr;
    }

    // Until a reader exists nothing else owns the descriptor, so each early refusal must close it.
    const auto fail = [&] (const juce::String& message) -> std::unique_ptr<AudioFileReader>
    {
        ::close (fd);
        error = message;
        return nullptr;
    };

    struct stat status {};

    if (::fstat (fd, &status) != 0)
        return fail (name + " cannot be opened: " + juce::String (std::strerror (errno)));

    if (S_ISDIR (status.st_mode))
        return fail (name + " is a directory");

    if (! S_ISREG (status.st_mode))
        return fail (name + " is not a regular file (a device, pipe or socket cannot be analysed)");

    const auto declared = scanHeader (fd, (juce::int64) status.st_size);

    // -1 (no channel count declared) passes this check, and libsndfile's own count is tested
    // below.
    if (declared.channels == 0 || declared.channels > kMaxChannels)
        return fail (name + " has " + juce::String (declared.channels) + " channels; " + juce::String (kMinChannels) + " to "
                     + juce::String (kMaxChannels) + " are supported");

    SF_INFO info {};
    // With SF_FALSE libsndfile leaves the descriptor open; the destructor closes it separately.
    auto* sndfile = sf_open_fd (fd, SFM_READ, &info, SF_FALSE);

    if (sndfile == nullptr)
        return fail (name + " is not a readable audio file (" + libsndfileReason (sf_strerror (nullptr)) + ")");

    // From here on, the reader owns the handle and the descriptor, so the refusals below release
    // both through its destructor.
    std::unique_ptr<AudioFileReader> reader (new AudioFileReader());
    reader->file = file;
    reader->handle = sndfile;
    reader->descriptor = fd;
    reader->numChannels = info.channels;
    reader->sampleRate = (double) info.samplerate;

    if (info.channels < kMinChannels || info.channels > kMaxChannels)
    {
        error = name + " has " + juce::String (info.channels) + " channels; " + juce::String (kMinChannels) + " to "
              + juce::String (kMaxChannels) + " are supported";
        return nullptr;
    }

    if (! (reader->sampleRate >= kMinSampleRate && reader->sampleRate <= kMaxSampleRate))
    {
        error = name + " has a sample rate of " + juce::String (info.samplerate) + " Hz; 8 kHz to 768 kHz are supported";
        return nullptr;
    }

    // The header's own claim where it makes one; libsndfile's count has already been cut to
    // the file's size.
    if (declared.frames >= 0)
        reader->declaredFrames = declared.frames;
    else if (declaresExactLength (info.format) && info.frames > 0 && info.frames < SF_COUNT_MAX)
        reader->declaredFrames = (juce::int64) info.frames;

    // Sized for the largest read: 8 channels × 8192 frames = 65,536 floats.
    reader->interleaved.resize ((size_t) (kMaxReadFrames * info.channels));
    return reader;
}

AudioFileReader::~AudioFileReader()
{
    if (handle != nullptr)
        sf_close (static_cast<SNDFILE*> (handle));

    if (descriptor >= 0)
        ::close (descriptor);
}

// Once a read comes back short the reader counts as ended and every later call returns 0. The
// clamp keeps libsndfile from writing past the interleaved buffer. channels must hold
// getNumChannels() buffers of at least count floats.
int AudioFileReader::read (float* const* channels, int count)
{
    count = std::clamp (count, 0, kMaxReadFrames);

    if (ended || count == 0)
        return 0;

    auto* sndfile = static_cast<SNDFILE*> (handle);
    // A negative count from libsndfile is treated as nothing read.
    const auto got = (int) std::max ((sf_count_t) 0, sf_readf_float (sndfile, interleaved.data(), count));

    if (got < count)
    {
        ended = true;

        // The error state tells damaged data apart from a plain end of file.
        if (sf_error (sndfile) != SF_ERR_NO_ERROR)
            decodeError = libsndfileReason (sf_strerror (sndfile));
    }

    const auto stride = numChannels;
    juce::int64 nonFinite = 0;

    for (int c = 0; c < stride; ++c)
    {
        const auto* source = interleaved.data() + c;
        auto* destination = channels[c];

        for (int i = 0; i < got; ++i)
        {
            const auto x = source[i * stride];
            const auto difference = x - x;   // NaN exactly for NaN and the infinities
            // A NaN compares unequal to itself, so only non-finite samples add 1.
            nonFinite += difference == difference ? 0 : 1;
            destination[i] = x;
        }
    }

    nonFiniteSamples += nonFinite;
    framesRead += got;
    return got;
}

// For example, a header declaring 480,000 frames at 48 kHz with 240,000 read gives "holds 5.00 s
// of audio, but its header declares 10.0 s; the figures cover those 5.00 s".
juce::String AudioFileReader::shortfall() const
{
    const auto name = "'" + file.getFullPathName() + "'";
    const auto got = durationText (framesRead, sampleRate);
    const auto declared = durationText (declaredFrames, sampleRate);

    if (decodeError.isNotEmpty())
    {
        if (framesRead == 0)
            return name + " cannot be decoded (" + decodeError + ")";

        const auto of = declaredFrames > framesRead ? " of the " + declared + " its header declares" : juce::String();
        return name + " cannot be decoded past " + got + of + " (" + decodeError + "); the figures cover those " + got;
    }

    // A declared length of -1 never exceeds framesRead, so a file without one never warns here.
    if (declaredFrames > framesRead)
        return framesRead == 0 ? name + " holds no audio, but its header declares " + declared
                               : name + " holds " + got + " of audio, but its header declares " + declared + "; the figures cover those " + got;

    return {};
}

} // namespace kelvra::analyze
