// Status codes of the runtime, in the console's NTSTATUS form: values below
// 0x40000000 are success, 0xC0000000 and above are errors.
#pragma once
#include <cstdint>

namespace rex {

using X_STATUS = uint32_t;

inline constexpr X_STATUS X_STATUS_SUCCESS = 0x00000000u;
inline constexpr X_STATUS X_STATUS_UNSUCCESSFUL = 0xC0000001u;
inline constexpr X_STATUS X_STATUS_NOT_IMPLEMENTED = 0xC0000002u;
inline constexpr X_STATUS X_STATUS_INVALID_PARAMETER = 0xC000000Du;
inline constexpr X_STATUS X_STATUS_NO_SUCH_FILE = 0xC000000Fu;
inline constexpr X_STATUS X_STATUS_NO_MEMORY = 0xC0000017u;
inline constexpr X_STATUS X_STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034u;
inline constexpr X_STATUS X_STATUS_INVALID_IMAGE_FORMAT = 0xC000007Bu;
inline constexpr X_STATUS X_STATUS_INSUFFICIENT_RESOURCES = 0xC000009Au;

inline constexpr bool XSucceeded(X_STATUS status) { return status < 0x40000000u; }
inline constexpr bool XFailed(X_STATUS status) { return status >= 0x40000000u; }

}  // namespace rex
