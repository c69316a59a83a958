// A grid of decoded values (name, value, unit); the front end draws it, sequences point at it.
#pragma once

#include <string>
#include <vector>

class TValueGrid {
public:
    virtual ~TValueGrid() = default;
    virtual void Fill(const std::vector<std::string>& names, const std::vector<std::string>& values,
                      const std::vector<std::string>& units) = 0;
};
