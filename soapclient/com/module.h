// The DLL's module state: its instance handle and the count of live objects
// and server locks behind DllCanUnloadNow.
#pragma once

#include <windows.h>

namespace zvsoap {

// Set once by DllMain; null in a program that links the component statically.
HMODULE moduleHandle() noexcept;
void setModuleHandle(HMODULE module) noexcept;

// Every live COM object and every IClassFactory::LockServer(TRUE) holds one.
void lockModule() noexcept;
void unlockModule() noexcept;
bool moduleInUse() noexcept;

// Held by an object for its whole life.
class ModuleLock {
public:
    ModuleLock() noexcept { lockModule(); }
    ~ModuleLock() { unlockModule(); }
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
};

}  // namespace zvsoap
