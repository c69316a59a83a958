// The locked-list operations; each holds the list's lock for exactly one step.
#pragma once

#include <memory>

#include "line/Iso9141Thread.h"
#include "line/Sequence.h"

int ThreadListCount(TCommThreadList& list);
std::unique_ptr<TSequenceObject> ThreadListPopFirst(TCommThreadList& list);
void ThreadListAdd(TCommThreadList& list, std::unique_ptr<TSequenceObject> item);
void ThreadListClear(TCommThreadList& list);
