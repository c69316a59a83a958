#include "definitions/TextLists.h"

#include <algorithm>

namespace {

// Upper case for ASCII and Latin-1 letters, so look-ups ignore letter case.
std::string FoldCase(const std::string& s) {
    std::string out = s;
    for (char& ch : out) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) ch = static_cast<char>(c - 0x20);
    }
    return out;
}

}  // namespace

TTextList* TTextLists::Find(const std::string& name) {
    std::string key = FoldCase(name);
    auto it = std::lower_bound(Lists.begin(), Lists.end(), key,
                               [](const Named& n, const std::string& k) { return n.Key < k; });
    if (it == Lists.end() || it->Key != key) return nullptr;
    return it->List.get();
}

TTextList& TTextLists::FindOrAdd(const std::string& name) {
    std::string key = FoldCase(name);
    auto it = std::lower_bound(Lists.begin(), Lists.end(), key,
                               [](const Named& n, const std::string& k) { return n.Key < k; });
    if (it != Lists.end() && it->Key == key) return *it->List;
    it = Lists.insert(it, Named{name, key, std::make_unique<TTextList>()});
    return *it->List;
}

const std::string& TTextLists::NameAsKept(const std::string& name) {
    static const std::string none;
    std::string key = FoldCase(name);
    auto it = std::lower_bound(Lists.begin(), Lists.end(), key,
                               [](const Named& n, const std::string& k) { return n.Key < k; });
    if (it == Lists.end() || it->Key != key) return none;
    return it->Name;
}

void TTextLists::Clear() { Lists.clear(); }

size_t TTextLists::Count() const { return Lists.size(); }
