#pragma once

// Record numbers and codes of the Excel 97 (BIFF8) file format, shared by
// its reader and its writer.

#include <QString>

#include <cstdint>

namespace kest::sheet::detail::biff {

constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kCalcCount = 0x000C;
constexpr std::uint16_t kCalcMode = 0x000D;
constexpr std::uint16_t kPrecision = 0x000E;
constexpr std::uint16_t kRefMode = 0x000F;
constexpr std::uint16_t kDelta = 0x0010;
constexpr std::uint16_t kIteration = 0x0011;
constexpr std::uint16_t kDateMode = 0x0022;
constexpr std::uint16_t kFilePass = 0x002F;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kDefColWidth = 0x0055;
constexpr std::uint16_t kSaveRecalc = 0x005F;
constexpr std::uint16_t kColInfo = 0x007D;
constexpr std::uint16_t kWsBool = 0x0081;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kCountry = 0x008C;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kMulBlank = 0x00BE;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kBookBool = 0x00DA;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kExtSst = 0x00FF;
constexpr std::uint16_t kDimensions = 0x0200;
constexpr std::uint16_t kBlank = 0x0201;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kRow = 0x0208;
constexpr std::uint16_t kTable = 0x0236;
constexpr std::uint16_t kArray = 0x0221;
constexpr std::uint16_t kDefaultRowHeight = 0x0225;
constexpr std::uint16_t kWindow2 = 0x023E;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kStyle = 0x0293;
constexpr std::uint16_t kFormat = 0x041E;
constexpr std::uint16_t kShrFmla = 0x04BC;
constexpr std::uint16_t kBof = 0x0809;

/// Longest record data the format allows; longer data goes on in CONTINUE records.
constexpr int kMaxRecordData = 8224;

/// Last row and column of an Excel 97 sheet.
constexpr int kMaxRow = 65535;
constexpr int kMaxColumn = 255;

/// The text of an error code of a cell.
inline QString errorText(std::uint8_t code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    default: return QStringLiteral("#N/A");
    }
}

/// The code of an error text; #N/A for a text that is not an error.
inline std::uint8_t errorCode(const QString &text)
{
    static const struct { const char *text; std::uint8_t code; } codes[] = {
        {"#NULL!", 0x00}, {"#DIV/0!", 0x07}, {"#VALUE!", 0x0F}, {"#REF!", 0x17},
        {"#NAME?", 0x1D}, {"#NUM!", 0x24},   {"#N/A", 0x2A},
    };
    for (const auto &c : codes)
        if (text.compare(QLatin1String(c.text), Qt::CaseInsensitive) == 0)
            return c.code;
    return 0x2A;
}

} // namespace kest::sheet::detail::biff
