#pragma once

namespace kolm
{

// Ignores the X errors of what is done in its scope (and waits for them before it ends).
// The embedded window belongs to the helper: when the helper dies, the server destroys it,
// and a request on it must not reach the host's error handler, which may end the host.
class ScopedXErrorTrap
{
public:
    ScopedXErrorTrap();
    ~ScopedXErrorTrap();

    ScopedXErrorTrap (const ScopedXErrorTrap&) = delete;
    ScopedXErrorTrap& operator= (const ScopedXErrorTrap&) = delete;

private:
    void* previousHandler = nullptr;
    bool active = false;
};

} // namespace kolm
