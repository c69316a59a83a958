#include "definitions/ScalingBytes.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/NumberRule.h"
#include "definitions/DataDescription.h"
#include "definitions/FormulaInt.h"

namespace {

// Data type code of a keyword; -1 for an unknown one.
int DataTypeOfKeyword(const std::string& word) {
    if (word == "unsigned") return 0;
    if (word == "signed") return 1;
    if (word == "bitmask") return 3;
    if (word == "hex" || word == "bcd") return 4;
    if (word == "ascii" || word == "ascii_inv") return 6;
    if (word == "indication" || word == "list") return 11;
    return -1;
}

const char* UnitOfCode(uint8_t code) {
    switch (code) {
        case 0x01: return "m";
        case 0x06: return "g";
        case 0x08: return "s";
        case 0x0D: return "A";
        case 0x0E: return "V";
        case 0x16: return "K";
        case 0x17: return "\xB0" "C";
        case 0x1B: return "\xB0";
        case 0x24: return "Pa";
        case 0x25: return "bar";
        case 0x2F: return "m/s";
        case 0x30: return "km/h";
        case 0x31: return "mph";
        case 0x33: return "rpm";
        case 0x35: return "%";
        case 0x36: return "mg/stroke";
        case 0x38: return "Nm";
        case 0x80: return "mm^3";
        default: return "";
    }
}

const char* PrefixOfCode(uint8_t code) {
    static const char* const prefixes[16] = {"E", "P", "T", "G", "M", "k", "h", "da",
                                             "d", "c", "m", "u", "n", "p", "f", "a"};
    return prefixes[code & 0x0F];
}

int ConstantCount(int formulaId) {
    static const int counts[10] = {2, 2, 3, 2, 2, 3, 1, 1, 1, 2};
    return counts[formulaId];
}

// The constant of two bytes: exponent sign, 3 exponent bits, mantissa sign, 11 mantissa bits.
float TwoByteReal(uint8_t high, uint8_t low) {
    unsigned raw = (static_cast<unsigned>(high) << 8) | low;
    int e = (raw >> 12) & 7;
    float factor = 1.0f;
    for (int i = 0; i < e; ++i) factor *= (raw & 0x8000) ? 0.1f : 10.0f;
    float value = factor * static_cast<float>(raw & 0x7FF);
    return (raw & 0x0800) ? -value : value;
}

// A double as a float; out-of-range values become infinite instead of undefined.
float ToFloat(double d) {
    if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
        return d < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

// The bytes as one hexadecimal number: 2 digits per byte, leading zeros dropped down to minDigits.
std::string HexOfBytes(const std::vector<uint8_t>& bytes, size_t n, size_t minDigits) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += HexText(bytes[i], 2);
    size_t zeros = 0;
    while (zeros < s.size() && s.size() - zeros > minDigits && s[zeros] == '0') ++zeros;
    return s.substr(zeros);
}

std::string Join(const std::vector<std::string>& texts, size_t from = 0) {
    std::string out;
    for (size_t i = from; i < texts.size(); ++i) {
        if (i > from) out += ", ";
        out += texts[i];
    }
    return out;
}

}  // namespace

TScalingBytes::TScalingBytes(const std::vector<int32_t>& scaling, const std::vector<std::string>* directives,
                             TDataDescription* owner)
    : Owner(owner) {
    for (int32_t v : scaling) ScalingData.push_back(static_cast<uint8_t>(v & 0xFF));
    if (directives) Directives = *directives;

    // Scaling bytes. An incomplete formula or unit code at the end is dropped and noted:
    // the row would otherwise show its value unscaled or without its unit.
    size_t i = 0;
    const size_t n = ScalingData.size();
    int64_t count = 0;
    while (i < n) {
        uint8_t b = ScalingData[i];
        int high = b >> 4;
        if (high <= 8 || high == 0xB) {
            count += b & 0x0F;
            DataTypeValue = high;
            ++i;
        } else if (high == 9) {
            if (i + 1 >= n) {
                FormulaIdValue = -1;
                ScalingFault = "scaling byte 0x" + HexText(b) + " ends without its formula number";
                break;
            }
            int id = ScalingData[i + 1];
            Constants[0] = Constants[1] = Constants[2] = 0;
            if (id == 255 && DataTypeValue == 6) {
                FormulaIdValue = 255;
                i += 2;
                continue;
            }
            if (id > 9) {
                FormulaIdValue = -1;
                break;
            }
            size_t k = static_cast<size_t>(ConstantCount(id));
            if (i + 2 + 2 * k > n) {
                FormulaIdValue = -1;
                ScalingFault = "formula " + std::to_string(id) + " needs " + std::to_string(k) +
                               (k == 1 ? " constant" : " constants") + " of two bytes, the scaling bytes hold " +
                               std::to_string(n - i - 2) + " after it";
                break;
            }
            FormulaIdValue = id;
            for (size_t c = 0; c < k; ++c) Constants[c] = TwoByteReal(ScalingData[i + 2 + 2 * c], ScalingData[i + 3 + 2 * c]);
            i += 2 + 2 * k;
        } else if (high == 0xA) {
            if (i + 1 >= n) {
                ScalingFault = "scaling byte 0x" + HexText(b) + " ends without its unit code";
                break;
            }
            uint8_t u = ScalingData[i + 1];
            if (u >= 0x40 && u <= 0x4F) UnitTextValue = PrefixOfCode(u) + UnitTextValue;
            else UnitTextValue += UnitOfCode(u);
            i += 2;
        } else {
            break;
        }
    }
    ByteCountValue = static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));

    // Directive items, after the scaling bytes so that they override them.
    auto need = [](const std::vector<std::string>& items, size_t idx) -> const std::string& {
        if (idx >= items.size()) throw EListError::Index(static_cast<long long>(idx));
        return items[idx];
    };
    auto setType = [this](const std::string& word) {
        int type = DataTypeOfKeyword(word);
        if (type < 0) return;
        DataTypeValue = type;
        if (word == "ascii_inv") FormulaIdValue = 255;
    };
    auto setBytes = [this](const std::string& text) {
        // A negative count would move the decoding backwards; it takes no bytes.
        const int32_t count = FileStrToInt(text);
        if (count < 0 && ScalingFault.empty()) ScalingFault = "byte count " + std::to_string(count) + " is negative";
        ByteCountValue = std::max<int32_t>(0, count);
    };
    auto setFormula = [this](const std::string& text) {
        Formula = std::make_unique<TFormulaInt>(text);
        FormulaIdValue = -2;
    };
    for (const std::string& directive : Directives) {
        std::vector<std::string> items = SplitItems(directive);
        if (items.empty()) continue;
        const std::string& name = items[0];
        if (name == "#list") {
            ListNameValue = need(items, 1);
        } else if (name == "#prefixunit") {
            UnitTextValue = need(items, 1);
        } else if (name == "#datatype") {
            setType(need(items, 1));
        } else if (name == "#nrbytes") {
            setBytes(need(items, 1));
        } else if (name == "#formula") {
            setFormula(need(items, 1));
        } else if (name == "#scaling") {
            setType(need(items, 1));
            if (items.size() > 2) setBytes(items[2]);
            if (items.size() > 3) setFormula(items[3]);
            if (items.size() > 4) UnitTextValue = items[4];
        }
    }
}

TScalingBytes::~TScalingBytes() = default;

std::string TScalingBytes::Fault() const {
    if (!ScalingFault.empty()) return ScalingFault;
    if (!Formula) return "";
    const std::string& text = Formula->Text();
    const std::string quoted = "formula '" + (text.size() > 80 ? text.substr(0, 80) + "..." : text) + "'";
    try {
        double result = 0;
        // Every operand is read whatever x is, so one value finds every fault of the text.
        if (!Formula->Evaluate(1.0, result)) return quoted + " has an empty operand";
    } catch (const EOrlavexError& e) {
        return quoted + ": " + e.what();
    }
    return "";
}

std::string TScalingBytes::Render(const std::vector<uint8_t>& bytes, std::optional<double>* number) const {
    if (number) number->reset();
    const size_t n = static_cast<size_t>(std::max<int32_t>(0, ByteCountValue));
    if (bytes.size() < n) return "";

    // x of the first n bytes, first byte most significant. Beyond 4 bytes the unsigned
    // 32-bit value keeps the last four; numbers use every byte (exactly up to 2^53).
    uint32_t x = 0;
    for (size_t k = 0; k < n; ++k) x = (x << 8) | bytes[k];
    const bool fitsIn32 = std::all_of(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n > 4 ? n - 4 : 0),
                                      [](uint8_t b) { return b == 0; });

    auto listPrefix = [&] { return "0x" + HexOfBytes(bytes, n, 2 * n) + ", "; };

    switch (DataTypeValue) {
        case 0:
        case 1: {
            double raw = 0;
            const bool negative = DataTypeValue == 1 && n > 0 && bytes[0] >= 0x80;
            if (negative && n <= 4) {
                // Extended with 0xFF bytes to 32 bits, read as two's complement.
                raw = static_cast<int32_t>(x | (n < 4 ? ~uint32_t{0} << (8 * n) : 0));
            } else {
                for (size_t k = 0; k < n; ++k) raw = raw * 256 + bytes[k];
                if (negative) raw -= std::ldexp(1.0, static_cast<int>(8 * std::min<size_t>(n, 1024)));
            }
            float xf = ToFloat(raw);
            float y = xf;
            const float c0 = Constants[0], c1 = Constants[1], c2 = Constants[2];
            if (FormulaIdValue == -2 && Formula) {
                double result = 0;
                Formula->Evaluate(xf, result);
                y = ToFloat(result);
            } else {
                switch (FormulaIdValue) {
                    case 0: y = c0 * xf + c1; break;
                    case 1: y = c0 * (xf + c1); break;
                    case 2: y = c0 / (xf + c1) + c2; break;
                    case 3: y = xf / c0 + c1; break;
                    case 4: y = (xf + c0) / c1; break;
                    case 5: y = (xf + c0) / c1 + c2; break;
                    case 6: y = c0 * xf; break;
                    case 7: y = xf / c0; break;
                    case 8: y = xf + c0; break;
                    case 9: y = xf * c0 / c1; break;
                    default: break;
                }
            }
            if (number && std::isfinite(y)) *number = static_cast<double>(y);
            return FormatFloat4(y);
        }
        case 2:
        case 3: {
            std::string text = listPrefix();
            TTextLists* lists = Owner ? Owner->TextLists() : nullptr;
            if (!lists) return text + "no lists available";
            TTextList* list = lists->Find(ListNameValue);
            if (!list) return text + "list not found";
            std::vector<std::string> shown;
            for (const TTextListEntry& entry : list->Entries) {
                if (entry.Texts.empty()) throw EListError::Index(0);
                uint32_t mask = static_cast<uint32_t>(FileStrToInt(entry.Texts[0]));
                int64_t value = FileStrToInt(entry.Key);
                if (static_cast<int64_t>(x & mask) != value) continue;
                if (entry.Texts.size() < 2) throw EListError::Index(1);
                shown.push_back(entry.Texts[1]);
            }
            return Join(shown);
        }
        case 4: {
            std::string text;
            for (size_t k = 0; k < n; ++k) {
                if (k > 0) text += ' ';
                text += HexText(bytes[k], 2);
            }
            return text;
        }
        case 5:
            return HexOfBytes(bytes, n, n);
        case 6: {
            std::string text(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
            if (FormulaIdValue == 255) std::reverse(text.begin(), text.end());
            return text;
        }
        case 11: {
            std::string text = listPrefix();
            TTextLists* lists = Owner ? Owner->TextLists() : nullptr;
            if (!lists) return text + "no lists available";
            TTextList* list = lists->Find(ListNameValue);
            if (!list) return text + "list not found";
            if (fitsIn32) {
                const std::string key = std::to_string(x);
                for (const TTextListEntry& entry : list->Entries) {
                    if (entry.Key != key) continue;
                    return entry.Texts.empty() ? text : Join(entry.Texts);
                }
            }
            return text + "item not found in list";
        }
        default: {
            std::string text = "DataType not known";
            for (size_t k = 0; k < n; ++k) text += " " + HexText(bytes[k], 2);
            return text;
        }
    }
}
