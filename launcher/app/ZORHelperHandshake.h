#pragma once
// The helper-process handshake of an elevated launcher run: start the
// helper process as root, prove the launcher to it over the session's helper
// bridge (SYNC, AUTH, AUTH_RESP) and hand it the pipe name the desktop app
// will use (REINIT). The session record is WorkflowManager's current one.
// Wire format: FORMAT-helper-handshake.md.

#include <sys/types.h>

#include <string>

// 0 running and authenticated (also when done earlier in this process); 1 no
// channel, no or bad SYNC, AUTH not sent, no or bad AUTH_RESP; 24 the process
// could not be started or AUTH_RESP's eStatus is "false"; 41 no executable;
// 73 AUTH_RESP's signStatus is "false".
int launchZORHelperProcess();
// The helper executable for this machine; always true.
bool getZorHelperPath(std::string& path);
// Opens the session's helper bridge under `pipeName` and runs the exchange;
// 0, 1, 24 or 73. The channel stays open only on 0.
int handShakeWithZORHelper(const std::string& pipeName);
// The next packet's text from the session's helper bridge within `timeoutMs`.
bool blockingReadForIPCPacket(std::string& text, int timeoutMs);
bool validateSyncPkt(const std::string& text);
// MD5 and SHA-256 (lower-case hex) of first word + UTC time + second word;
// token2 is empty when SHA-256 could not be computed.
void generateMagicToken(std::string& token, std::string& token2);
std::string createAuthPkt(const std::string& token, const std::string& token2, pid_t pid);
// True only when the AUTH packet was written whole.
bool sendAuthPkt();
// 0, 1, 24 or 73.
int validateAuthRespPkt(const std::string& text);
bool closeIPCwithZORHelper();
bool closeZORHelper();
// Sends REINIT with the desktop app's pipe name (stored in the session).
void reInitZorHelper();
// The UTC time to the minute in the shared layout.
void getCurrentTimeinStrFormat(std::string& text);
pid_t utilGetCurrentPid();
