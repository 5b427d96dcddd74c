#pragma once
#include <functional>

namespace pictokey::ThreadPool {

// Runs `work` on a thread of Qt's global pool, that thread prepared for the crash reporter first.
void start(std::function<void()> work);

} // namespace pictokey::ThreadPool
