#include "skins/skin_commands.h"

#include "base/error.h"
#include "base/hex_text.h"
#include "change/journal_place.h"
#include "skins/skin_text.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace x35 {

namespace {

// ceil(k / 5): the window's bar reaches 100 after 500 items and shows full from there on.
int barPosition(size_t k) {
    return static_cast<int>((k + 4) / 5);
}

void report(const SkinProgress& progress, int position) {
    if (progress)
        progress(position);
}

std::string sectionKey(const std::string& path, size_t n, const char* key) {
    return "Skin " + quoted(path) + ", section " + skinSectionName(n) + ", key " + key + ": ";
}

// Why WIDTH or HEIGHT of section n has no value, naming the file, the section and the key; empty when
// both convert.
std::string unreadableSize(const std::string& path, size_t n, const SkinSizeValue& width,
                           const SkinSizeValue& height) {
    std::string why;
    for (const auto& [key, size] : {std::pair{"WIDTH", &width}, std::pair{"HEIGHT", &height}})
        if (!size->value)
            why += (why.empty() ? "" : "; ") + skinKeyPlace(path, skinSectionName(n), key) + ": " +
                   size->problem;
    return why;
}

// Section n lands on entry n of the table; what of that picture it leaves out, if anything. The
// insertion by OFFSET does not need WIDTH and HEIGHT, so one that does not convert is only said.
void noteSection(InsertOutcome& out, const std::string& path, const SkinSectionText& text,
                 const PictureEntry& entry, size_t n, size_t dataBytes) {
    SkinSectionNotice notice;
    notice.section = n;
    notice.dataBytes = dataBytes;
    notice.pictureBytes = entry.PackedSize();
    const SkinSizeValue width = readSkinSize(text.width), height = readSkinSize(text.height);
    notice.sizeUnreadable = unreadableSize(path, n, width, height);
    notice.skinWidth = width.value.value_or(0);
    notice.skinHeight = height.value.value_or(0);
    notice.entryWidth = entry.Width;
    notice.entryHeight = entry.Height;
    notice.sizeDiffers = notice.sizeUnreadable.empty() &&
                         (notice.skinWidth != notice.entryWidth || notice.skinHeight != notice.entryHeight);
    if (notice.sizeDiffers || !notice.sizeUnreadable.empty() || dataBytes < notice.pictureBytes)
        out.notices.push_back(notice);
}

void refuse(InsertOutcome& out, std::string reason) {
    out.stop(ErrorKind::Refused, kSkinRefusedMessage, std::string(kSkinRefusedMessage) + " (" + reason + ")");
}

// Reads the sections of one skin for one dump and collects what they would write into the outcome.
class SectionReader {
public:
    SectionReader(const FullFlash& flash, const PictureTable& table, const IniDocument& skin,
                  const std::string& path, InsertOutcome& out)
        : m_flash(flash), m_table(table), m_skin(skin), m_path(path), m_out(out), m_dumpSize(flash.size()) {
        for (const PictureEntry& e : table.entries()) {
            uint32_t& size = m_largestPictureAt[e.FileOffset()];
            size = std::max(size, e.PackedSize());
        }
    }

    // Every section of the table, by the placement asked for; nothing is written.
    void readAll(SkinPlacement placement, const SkinProgress& progress) {
        for (size_t n = 1; n <= m_table.size(); ++n) {
            report(progress, barPosition(n));
            if (placement == SkinPlacement::ByNumber)
                byNumber(n);
            else
                byOffset(n);
        }
    }

private:
    // Section n where its OFFSET says.
    void byOffset(size_t n) {
        const SkinSectionText text = ReadSkinSectionText(m_skin, n);
        if (!text.present) {
            if (n > kRequiredSkinSections)
                return skip(n, SkinSkip::Why::NotInSkin);
            throw Error(sectionKey(m_path, n, "OFFSET") + "the section is missing (" +
                        notAnIntegerMessage("") + ")");
        }
        const uint32_t offset = number(n, "OFFSET", text.offset);
        std::vector<uint8_t> bytes = dataBytes(n, text.data);
        ++m_out.sectionsChecked;
        if (bytes.empty())
            return empty(n, text);
        // The unused entries of real tables point far past the end; their DATA is what reading there
        // yields, and the dump is never made longer.
        if (offset >= m_dumpSize) {
            ++m_out.sectionsPastEnd;
            return;
        }
        const uint64_t end = uint64_t{offset} + bytes.size();
        std::string mismatch;
        const auto picture = m_largestPictureAt.find(offset);
        if (end > m_dumpSize)
            mismatch = pastEndText();
        else if (picture == m_largestPictureAt.end())
            mismatch = "no picture of the table starts there";
        else if (picture->second < bytes.size())
            mismatch = "the picture there holds only " + std::to_string(picture->second) + " bytes";
        if (!mismatch.empty())
            throw SkinPlacementError("Skin section " + skinSectionName(n) +
                                     " does not match a picture of this flash: OFFSET 0x" +
                                     hexText(offset, 8) + " with " + std::to_string(bytes.size()) +
                                     " bytes of DATA, but " + mismatch + ". Nothing was written.");
        take(n, text, offset, std::move(bytes));
    }

    // Section n onto entry n - 1, when the two have the same size; the section's OFFSET is the place in
    // the firmware it came from, which need not be this one's.
    void byNumber(size_t n) {
        const PictureEntry& e = m_table.at(n - 1);
        const SkinSectionText text = ReadSkinSectionText(m_skin, n);
        if (!text.present)
            return skip(n, SkinSkip::Why::NotInSkin);
        const SkinSizeValue widthValue = readSkinSize(text.width), heightValue = readSkinSize(text.height);
        if (std::string why = unreadableSize(m_path, n, widthValue, heightValue); !why.empty())
            return skip(n, SkinSkip::Why::SizeUnreadable, 0, 0, e.Width, e.Height, std::move(why));
        const uint32_t width = *widthValue.value, height = *heightValue.value;
        std::vector<uint8_t> bytes = dataBytes(n, text.data);
        ++m_out.sectionsChecked;
        if (width != e.Width || height != e.Height)
            return skip(n, SkinSkip::Why::OtherSize, width, height, e.Width, e.Height);
        if (bytes.empty())
            return empty(n, text);
        if (e.FileOffset() >= m_dumpSize) {
            ++m_out.sectionsPastEnd;
            return;
        }
        std::string mismatch;
        if (bytes.size() > e.PackedSize())
            mismatch = "the picture holds only " + std::to_string(e.PackedSize()) + " bytes";
        else if (uint64_t{e.FileOffset()} + bytes.size() > m_dumpSize)
            mismatch = pastEndText();
        if (!mismatch.empty())
            throw Error("Skin section " + skinSectionName(n) + " does not fit picture " + skinSectionName(n) +
                        " of this flash: " + std::to_string(bytes.size()) + " bytes of DATA, but " +
                        mismatch + ". Nothing was written.");
        take(n, text, e.FileOffset(), std::move(bytes));
    }

    uint32_t number(size_t n, const char* key, std::string_view text) const {
        try {
            return hexToNumber(text);
        } catch (const Error& e) {
            throw Error(sectionKey(m_path, n, key) + e.what());
        }
    }

    std::vector<uint8_t> dataBytes(size_t n, std::string_view data) const {
        size_t failedByte = 0;
        try {
            return DataTextToBytes(data, &failedByte);
        } catch (const Error& e) {
            throw Error(sectionKey(m_path, n, "DATA") + "byte " + std::to_string(failedByte) + ": " +
                        e.what());
        }
    }

    std::string pastEndText() const {
        return "its bytes reach past the end of the dump (" + std::to_string(m_dumpSize) + " bytes)";
    }

    void skip(size_t n, SkinSkip::Why why, uint32_t skinWidth = 0, uint32_t skinHeight = 0,
              uint8_t flashWidth = 0, uint8_t flashHeight = 0, std::string reason = {}) {
        SkinSkip s;
        s.section = n;
        s.why = why;
        s.skinWidth = skinWidth;
        s.skinHeight = skinHeight;
        s.flashWidth = flashWidth;
        s.flashHeight = flashHeight;
        s.reason = std::move(reason);
        m_out.skipped.push_back(std::move(s));
    }

    // An empty DATA writes nothing; over a picture that has bytes, that is worth a word.
    void empty(size_t n, const SkinSectionText& text) {
        ++m_out.sectionsEmpty;
        noteSection(m_out, m_path, text, m_table.at(n - 1), n, 0);
    }

    void take(size_t n, const SkinSectionText& text, uint32_t offset, std::vector<uint8_t> bytes) {
        noteSection(m_out, m_path, text, m_table.at(n - 1), n, bytes.size());
        size_t differing = 0;
        if (m_out.dryRun) {
            const std::vector<uint8_t> now = m_flash.read(offset, bytes.size());
            for (size_t j = 0; j < bytes.size(); ++j)
                differing += now[j] != bytes[j] ? 1 : 0;
            m_out.bytesDiffering += differing;
        }
        m_out.writes.push_back(SkinWrite{n, offset, std::move(bytes), differing});
    }

    const FullFlash& m_flash;
    const PictureTable& m_table;
    const IniDocument& m_skin;
    const std::string& m_path;
    InsertOutcome& m_out;
    const uint64_t m_dumpSize;
    std::unordered_map<uint32_t, uint32_t> m_largestPictureAt;
};

// The soft version only has to be a number; the hard IDs decide, since a skin's offsets are those of the
// model it was taken from.
void requireSoftVersion(const SkinHeader& header) {
    try {
        hexToNumber(header.softVersion);
    } catch (const Error& e) {
        throw Error("Skin header (section " + std::string(kSkinHeaderSection) + ", key SOFTVER" +
                    (header.softVersion.empty() && header.hardId.empty() ? ", no skin read yet" : "") +
                    "): " + e.what());
    }
}

// Why a skin's hard ID (as whose gives it) keeps it out of this flash; empty when it is the flash's.
std::string otherHardId(const std::string& whose, const std::string& skinHardId,
                        const std::string& flashHardId) {
    if (skinHardId == flashHardId)
        return {};
    return whose + " has hard ID '" + decodeSkinText(skinHardId) + "', this flash " + flashHardId;
}

// Phase 2: the sections' bytes as one write plan, applied by the session.
void writeSections(WriteSession& session, CrcRule rule, const ApplyHow& how, InsertOutcome& out) {
    WritePlan plan;
    for (const SkinWrite& w : out.writes)
        plan.add(w.offset, w.bytes, "skin section " + skinSectionName(w.section));
    out.change = session.apply({std::move(plan), rule}, out, how).change;
    if (session.dryRun())
        return;
    // The sections are the plan's first ranges, in order; those the dump held already were not written.
    for (size_t i = 0; i < out.writes.size(); ++i)
        if (out.change.written[i]) {
            ++out.picturesWritten;
            out.bytesWritten += out.writes[i].bytes.size();
        }
}

// Every picture's packed bytes as PackedHexText gives them, read in one go from the range the pictures lie
// in (a table's pictures lie together): one read per picture cost more than all the hex text they make.
// A range much wider than the pictures (entries scattered over the dump, or pointing far past it) is read
// a picture at a time.
class PackedPictures {
public:
    PackedPictures(const FullFlash& flash, const PictureTable& table) : m_flash(flash), m_table(table) {
        uint64_t first = UINT64_MAX, end = 0, total = 0;
        for (const PictureEntry& e : table.entries()) {
            first = std::min<uint64_t>(first, e.FileOffset());
            end = std::max<uint64_t>(end, uint64_t{e.FileOffset()} + e.PackedSize());
            total += e.PackedSize();
        }
        if (end > first && end - first <= std::max<uint64_t>(2 * total, uint64_t{1} << 20)) {
            m_first = first;
            m_bytes = flash.read(first, static_cast<size_t>(end - first));
        }
    }
    std::string hexText(size_t k) const {
        if (m_bytes.empty())
            return PackedHexText(m_flash, m_table, k);
        const PictureEntry& e = m_table.at(k);
        return hexBytes(std::span(m_bytes).subspan(static_cast<size_t>(e.FileOffset() - m_first), e.PackedSize()));
    }

private:
    const FullFlash& m_flash;
    const PictureTable& m_table;
    uint64_t m_first = 0;
    std::vector<uint8_t> m_bytes;
};

} // namespace

void ExportSkin(const FullFlash& flash, const PictureTable& table, const std::string& path,
                const SkinProgress& progress) {
    IniWriter skin;
    WriteSkinHeader(skin, flash.HardId(), flash.FirmwareVersion());
    const PackedPictures pictures(flash, table);
    for (size_t i = 0; i < table.size(); ++i) {
        report(progress, barPosition(i));
        WriteSkinPictureSection(skin, i + 1, table.at(i), pictures.hexText(i));
    }
    OutputOptions output = outputsClearOf(flash);
    output.dashIsStdout = true;
    skin.save(path, output);
    report(progress, 0);
}

InsertOutcome InsertSkin(WriteSession& session, const PictureTable& table, const SkinInsertion& insertion,
                         const ApplyHow& how) {
    const FullFlash& flash = session.flash();
    InsertOutcome out;
    out.dryRun = session.dryRun();
    const CrcRule rule = insertion.autoCrc ? CrcRule::Auto : CrcRule::Off;
    requireSoftVersion(insertion.header);
    // The header shown is checked before the file is read again: it may no longer be there.
    const std::string hardId = flash.HardId();
    std::string refusal = otherHardId("the skin header", insertion.header.hardId, hardId);
    std::optional<IniDocument> skin;
    if (refusal.empty()) {
        skin = IniDocument::load(insertion.skinPath);
        refusal =
            otherHardId("the skin file " + quoted(insertion.skinPath), ReadSkinHeader(*skin).hardId, hardId);
    }
    if (!refusal.empty()) {
        refuse(out, refusal);
        session.apply({{}, rule}, out, how);
        return out;
    }
    // Phase 1: every section is checked before a single byte goes into the dump.
    SectionReader(flash, table, *skin, insertion.skinPath, out)
        .readAll(insertion.placement, insertion.progress);
    writeSections(session, rule, how, out);
    report(insertion.progress, 0);
    return out;
}

} // namespace x35
