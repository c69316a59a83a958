#include "line/Threadlist.h"

#include <mutex>

TCommThreadList::~TCommThreadList() = default;

int ThreadListCount(TCommThreadList& list) {
    std::lock_guard<std::mutex> lock(list.Lock);
    return static_cast<int>(list.Items.size());
}

std::unique_ptr<TSequenceObject> ThreadListPopFirst(TCommThreadList& list) {
    std::unique_ptr<TSequenceObject> item;
    std::lock_guard<std::mutex> lock(list.Lock);
    if (!list.Items.empty()) {
        item = std::move(list.Items.front());
        list.Items.pop_front();
    }
    return item;
}

void ThreadListAdd(TCommThreadList& list, std::unique_ptr<TSequenceObject> item) {
    std::lock_guard<std::mutex> lock(list.Lock);
    list.Items.push_back(std::move(item));
}

void ThreadListClear(TCommThreadList& list) {
    std::list<std::unique_ptr<TSequenceObject>> removed;
    {
        std::lock_guard<std::mutex> lock(list.Lock);
        removed.swap(list.Items);
    }
    // Destroyed outside the lock: nothing else needs it meanwhile.
}
