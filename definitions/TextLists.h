// Named text lists of a definition file: an id's texts by list name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// One entry of a text list: its key (the id in decimal) and its texts.
struct TTextListEntry {
    std::string Key;
    std::vector<std::string> Texts;
};
struct TTextList {
    std::vector<TTextListEntry> Entries;
};

// Named text lists; names compared without regard to letter case; owns its lists.
class TTextLists {
public:
    TTextList* Find(const std::string& name);  // null when absent
    // The list of that name, added (under the name as written) when absent.
    TTextList& FindOrAdd(const std::string& name);
    const std::string& NameAsKept(const std::string& name);  // the name of the first occurrence
    void Clear();
    size_t Count() const;

private:
    struct Named {
        std::string Name;
        std::string Key;  // the name upper-cased
        std::unique_ptr<TTextList> List;
    };
    std::vector<Named> Lists;  // kept sorted by upper-cased name
};
