// Any bytes as a dump's journal: read them whole and by their record headers alone. Reading never fails
// with anything but a status and a reason; both readings agree on a journal they both accept; and every
// record read back encodes to exactly the bytes it was read from.

#include "flash/demo_flash.h"
#include "change/journal_format.h"
#include "fuzz/scratch_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace {

using namespace x35;

// Runs only after the whole reading gave Ok, so the agreement is one-sided: a journal that passes
// by its headers but is refused as a whole breaks no promise. The ranges are left out here;
// roundTrip checks them from the whole reading.
void compare(const ParsedJournal& whole, const ParsedJournal& index) {
    if (index.status != ParsedJournal::Status::Ok)
        fuzz::brokenPromise("the header reading refused a journal the whole reading accepted: " +
                            index.problem);
    // The counts are settled before the loop, which uses the same k for both lists.
    if (index.records.size() != whole.records.size() || index.validLength != whole.validLength)
        fuzz::brokenPromise("the two readings found different records");
    for (size_t k = 0; k < whole.records.size(); ++k) {
        const JournalRecord& a = whole.records[k];
        const JournalRecord& b = index.records[k];
        if (a.number != b.number || a.state != b.state || !(a.before == b.before) || !(a.after == b.after) ||
            a.command != b.command || a.fileOffset != b.fileOffset || a.encodedSize != b.encodedSize)
            fuzz::brokenPromise("the two readings disagree on record " + std::to_string(k));
    }
}

void roundTrip(std::span<const uint8_t> bytes, const ParsedJournal& whole) {
    for (const JournalRecord& r : whole.records) {
        for (const JournalRecord::Range& range : r.ranges)
            if (range.offset + range.newBytes.size() > kDemoFlashSize ||
                range.oldBytes.size() != range.newBytes.size())
                fuzz::brokenPromise("a range outside the dump was accepted");
        const std::vector<uint8_t> encoded = encodeRecord(r);
        // The size is compared first because std::equal reads encoded.size() bytes of the input
        // from fileOffset on; only when that equals encodedSize does it stay within the record's
        // own bytes.
        if (encoded.size() != r.encodedSize ||
            !std::equal(encoded.begin(), encoded.end(),
                        bytes.begin() + static_cast<std::ptrdiff_t>(r.fileOffset)))
            fuzz::brokenPromise("record " + std::to_string(r.number) +
                                " does not encode to the bytes it came from");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    const ParsedJournal whole = parseJournal(bytes, kDemoFlashSize);
    // Copies what the journal still holds and returns that count, as a file read would. For a
    // 100-byte journal, a request for 16 bytes at 90 gives 10, and one at 100 gives 0.
    const auto read = [bytes](uint64_t at, std::span<uint8_t> out) {
        const size_t n = at < bytes.size() ? std::min<size_t>(out.size(), bytes.size() - at) : 0;
        std::memcpy(out.data(), bytes.data() + at, n);
        return n;
    };
    const ParsedJournal index = parseJournal(read, size, kDemoFlashSize, RecordBytes::HeadsOnly);
    // The header reading has already run by this point, so it meets refused journals too, though
    // its result is then not compared.
    if (whole.status != ParsedJournal::Status::Ok) {
        if (whole.problem.empty())
            fuzz::brokenPromise("a journal was refused without a reason");
        return 0;
    }
    if (whole.validLength > size)
        fuzz::brokenPromise("the records reach past the end of the journal");
    compare(whole, index);
    roundTrip(bytes, whole);
    return 0;
}
