/*
 * Finds the first video presentation time stamp by walking fixed 188-byte packets. It locks onto
 * the sync byte, then reads the PAT on PID 0 for the first real program's PMT PID, and reads that
 * PMT for the first stream with a video type. It then decodes the PTS from the first unit-starting
 * PES header on that PID. All three lookups happen in one forward pass, so within the given bytes
 * the PAT must come before the PMT, and the PMT before the video PES. Any packet that breaks the
 * 188-byte rhythm ends the search with nullopt.
 */
#include "media/MpegTs.h"

namespace zrp::media {

namespace {

// The fixed size of a transport stream packet.
constexpr int kPacket = 188;

bool isVideoStreamType(quint8 type)
{
    switch (type) {
    case 0x01: // MPEG-1 video
    case 0x02: // MPEG-2 video
    case 0x10: // MPEG-4 part 2
    case 0x1B: // H.264
    case 0x24: // H.265
    case 0x42: // AVS
    case 0xEA: // VC-1
        return true;
    default:
        return false;
    }
}

// The payload of one packet, or an empty view when it has none.
struct Packet
{
    int pid = -1;
    bool unitStart = false;
    const quint8* payload = nullptr;
    int size = 0;
};

Packet packetAt(const quint8* p)
{
    Packet out;
    // The PID is 13 bits, spread over bytes 1 and 2; bit 0x40 of byte 1 marks the start of a
    // payload unit.
    out.pid = ((p[1] & 0x1F) << 8) | p[2];
    out.unitStart = p[1] & 0x40;
    // Adaptation field control: bit 0x2 means an adaptation field follows the 4-byte header, with
    // its length in byte 4; bit 0x1 means a payload follows.
    const int control = (p[3] >> 4) & 0x3;
    int offset = 4;
    if (control & 0x2)
        offset += 1 + p[4];
    // With an adaptation length of 183, the offset is 4 + 1 + 183 = 188 and no payload is left.
    if (!(control & 0x1) || offset >= kPacket)
        return out;
    out.payload = p + offset;
    out.size = kPacket - offset;
    return out;
}

// The section of a table packet after its pointer field; size 0 when it does not fit.
const quint8* sectionOf(const Packet& pk, int* size)
{
    *size = 0;
    // Only a unit-starting packet carries a pointer field; sections split across packets are not
    // joined, so a table has to fit in one packet.
    if (!pk.unitStart || pk.size < 1)
        return nullptr;
    const int pointer = pk.payload[0];
    if (1 + pointer + 3 > pk.size)
        return nullptr;
    const quint8* s = pk.payload + 1 + pointer;
    // The 12-bit section_length counts the bytes after the 3-byte header, including the 4-byte
    // CRC.
    const int length = ((s[1] & 0x0F) << 8) | s[2];
    const int available = pk.size - 1 - pointer;
    // A length below 9 cannot hold the 5 fixed bytes after the length field plus the CRC.
    if (3 + length > available || length < 9)
        return nullptr;
    *size = 3 + length - 4; // without the CRC
    return s;
}

} // namespace

std::optional<qint64> MpegTs::firstVideoPts(const QByteArray& bytes)
{
    const auto* data = reinterpret_cast<const quint8*>(bytes.constData());
    const qsizetype n = bytes.size();
    // The first sync byte followed by another one a packet later.
    qsizetype start = -1;
    // Only the first packet's worth of bytes is searched. A sync byte too close to the end to have
    // a partner one packet later is accepted unconfirmed.
    for (qsizetype i = 0; i < std::min<qsizetype>(n, kPacket); ++i) {
        if (data[i] == 0x47 && (i + kPacket >= n || data[i + kPacket] == 0x47)) {
            start = i;
            break;
        }
    }
    if (start < 0)
        return std::nullopt;
    int pmtPid = -1, videoPid = -1;
    // Only whole packets are read; a trailing partial packet is ignored.
    for (qsizetype at = start; at + kPacket <= n; at += kPacket) {
        if (data[at] != 0x47)
            return std::nullopt; // lost the packet rhythm: not a clean transport stream
        const Packet pk = packetAt(data + at);
        if (!pk.payload)
            continue;
        // The PAT (table id 0) is read once. Until then pmtPid is -1, which no real PID matches,
        // so PMT packets seen earlier pass unread.
        if (pk.pid == 0 && pmtPid < 0) {
            int size = 0;
            const quint8* s = sectionOf(pk, &size);
            if (!s || s[0] != 0x00)
                continue;
            // Program entries start after the 8-byte section header, 4 bytes each: program number,
            // then a 13-bit PID. Program 0 is skipped, since its PID is not a PMT.
            for (int k = 8; k + 4 <= size; k += 4) {
                const int program = (s[k] << 8) | s[k + 1];
                if (program != 0) {
                    pmtPid = ((s[k + 2] & 0x1F) << 8) | s[k + 3];
                    break;
                }
            }
        } else if (pk.pid == pmtPid && videoPid < 0) {
            int size = 0;
            const quint8* s = sectionOf(pk, &size);
            // PMT is table id 2; fewer than 12 bytes cannot reach program_info_length.
            if (!s || s[0] != 0x02 || size < 12)
                continue;
            const int infoLength = ((s[10] & 0x0F) << 8) | s[11];
            // The stream loop starts after the program descriptors. Each entry is 5 bytes plus its
            // own descriptor length, so a non-video entry with esInfo 6 moves k on by 11.
            for (int k = 12 + infoLength; k + 5 <= size;) {
                const quint8 type = s[k];
                const int pid = ((s[k + 1] & 0x1F) << 8) | s[k + 2];
                const int esInfo = ((s[k + 3] & 0x0F) << 8) | s[k + 4];
                if (isVideoStreamType(type)) {
                    videoPid = pid;
                    break;
                }
                k += 5 + esInfo;
            }
        } else if (pk.pid == videoPid && pk.unitStart) {
            const quint8* p = pk.payload;
            // A PES header begins 00 00 01 and needs 14 bytes to reach the end of the PTS.
            if (pk.size < 14 || p[0] != 0 || p[1] != 0 || p[2] != 1)
                continue;
            // Byte 7's top two bits are PTS_DTS_flags; the value 2 or 3 means a PTS is present.
            if (!((p[7] >> 6) & 0x2))
                continue; // no PTS on this unit
            // The 33-bit PTS is stored as 3, 15 and 15 bits, each group followed by a marker bit
            // that the shifts drop.
            return (qint64((p[9] >> 1) & 0x07) << 30) | (qint64(p[10]) << 22) | (qint64(p[11] >> 1) << 15) |
                   (qint64(p[12]) << 7) | qint64(p[13] >> 1);
        }
    }
    return std::nullopt;
}

} // namespace zrp::media
