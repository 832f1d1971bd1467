/*
 * Holds the operator messages as constants, so that each wording exists once. Some are patterns
 * for FormatMessage, with numbered inserts whose conversion stands between exclamation marks; the
 * rest are shown as they are. A change to an insert has to be matched by the arguments at its
 * call.
 */
#pragma once

// Operator-facing texts, word for word: operators and scripts match on them.
namespace LogText
{
inline constexpr const char* PleaseReset = "Please reset device and invoke bootloader";
inline constexpr const char* DeviceConnected = "Device connected";
// Major and minor as two decimal inserts: 1 and 5 give "Bootloader Firmware Version: 1.5".
inline constexpr const char* FirmwareVersion = "Bootloader Firmware Version: %1!d!.%2!d!";
inline constexpr const char* DeviceDisconnected = "Device disconnected";
inline constexpr const char* HexLoaded = "Hex file loaded successfully";
inline constexpr const char* HexLoadFailed = "Hex file loading failed";
inline constexpr const char* FlashErased = "Flash Erased";
inline constexpr const char* ProgrammingCompleted = "Programming completed";
inline constexpr const char* VerifyOk = "Verification successfull";
inline constexpr const char* VerifyFailed = "Verification failed";
// The window's log ends every entry with a line break, so the leading one here leaves an empty
// line above the text.
inline constexpr const char* RunIssued = "\nCommand issued to run application";
inline constexpr const char* NoResponse = "No Response from the device. Operation failed";
inline constexpr const char* IdFormat = "0x%1!X!";
// Program, Verify or Erase-Program-Verify reached with no file loaded.
inline constexpr const char* NoHexFile = "No hex file is loaded: nothing was sent to the device";

// Fixed texts of the links' operator messages.
inline constexpr const char* HidNotFound = "USB Device with VID= 0x%1!X! and PID= 0x%2!X! is not found";
inline constexpr const char* SerialOpenFailed = "Not able to open com port!";
inline constexpr const char* SerialSetupFailed = "Error in setting the COM port!";
inline constexpr const char* SocketCreationFailed = "Socket creation failed!";
// A caption rather than a message: the default handler prints a caption ahead of the text, with a
// colon between.
inline constexpr const char* SocketErrorCaption = "Socket Error";
inline constexpr const char* ReceiveTimeoutFailed = "Failed to set the receive time out!";
} // namespace LogText
