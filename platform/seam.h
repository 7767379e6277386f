#pragma once
// A place where tests put their own function in place of the real one; empty
// means the real behaviour.

#include <functional>
#include <utility>

namespace platform {

template <typename Signature> class Seam {
public:
    using Function = std::function<Signature>;

    explicit operator bool() const { return static_cast<bool>(function_); }

    template <typename... Args> decltype(auto) operator()(Args&&... args) const
    {
        return function_(std::forward<Args>(args)...);
    }

    // Returns the function it held.
    Function Replace(Function function) { return std::exchange(function_, std::move(function)); }

private:
    Function function_;
};

}  // namespace platform
