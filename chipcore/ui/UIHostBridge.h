// The library's side of the UI host: starts the host program for one dialog,
// checks its handshake, sends one request and reads one reply over two pipes,
// and can interrupt a host that is still up.
//
// Wire form of every message: a frame of chipcore::core::Pipe carrying
// zlib(Base64(JSON text)). Order: handshake (host to library, a JSON object
// whose "cmd" is kHandshakeAnswer), request (library to host), reply (host to
// library, optional).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace chipcore::ui {

// The handshake answer shared with the UI host program: nine ASCII
// characters, compared byte for byte.
inline constexpr char kHandshakeAnswer[] = "corvex-ui";

// Runs one exchange with a freshly started host and blocks until it ends.
// hostPath must be absolute (no search path); the host is started with
// posix_spawn (never a fork of the calling, possibly threaded, process) and
// gets one empty argument, the caller's environment, current directory and
// standard error, and no other descriptor. Returns 0 when the request was
// delivered: reply then holds the unwrapped reply, is left unchanged when the
// host sent none, or is empty when the reply did not unwrap. Returns -1 when
// no host could be started (errno gives the reason, pid is not stored and
// nothing is written anywhere), when it gave no valid handshake (the request
// is then not sent), or when the request could not be written; a started
// host is then ended and reaped. With wait set the host is reaped before returning; without it the
// caller reaps it. The host's process id is stored through pid (when not
// null) once a host was started. onStarted, when given, runs on the calling
// thread right after the host's id is recorded and before the handshake is
// read: a PIN-pad worker started there can interrupt the host with
// hideGuiDialog(0) without racing its start. Exchanges are serialised.
// The program is opened and checked first (openHostProgram) and that very file is started; one
// that fails the check is not started (errno EPERM), and why, when given, gets the reason of a
// host that could not be started.
int32_t executeGuiCommand(std::string hostPath, const std::vector<uint8_t>& request, std::string& reply,
                          bool wait, int32_t* pid, const std::function<void(int32_t)>& onStarted = {},
                          std::string* why = nullptr);

// Opens the host program at the absolute path (O_PATH, close-on-exec) when no one but this user
// or root can have changed it: a regular file, not a symbolic link, owned by this user or root
// and writable by no group or other, in folders that are the same up to the first one owned by
// root (that one may be open to all when sticky, as /tmp is). Returns the descriptor, or -1 with
// errno set (EPERM when the program is there but refused) and the reason in why.
int openHostProgram(const std::string& path, std::string* why = nullptr);

// Whether the unwrapped text of the host's first message is its handshake: a JSON object whose
// "cmd" is kHandshakeAnswer, and nothing after it (not even behind a NUL byte).
bool handshakeMatches(const std::vector<uint8_t>& text);

// zlib(Base64(text)); empty when the compression fails.
std::vector<uint8_t> wrapUIPayload(const std::string& text);

// Base64-decode(zlib-decompress(payload)); empty when the payload does not
// decompress. Temporaries are erased.
std::string unwrapUIPayload(const std::vector<uint8_t>& payload);

// Sends SIGINT to a host started by executeGuiCommand that has not been
// reaped, and returns the result of kill. pid 0 means the last started host;
// when it has ended (or none was started) nothing is sent and 0 is returned,
// and while an exchange is starting its host the interrupt is delivered as
// soon as the host exists. A positive pid that is no running host of ours
// gets nothing: -1 with errno ESRCH. A negative pid is returned unchanged.
// Safe to call from any thread.
int32_t hideGuiDialog(int32_t pid);

}  // namespace chipcore::ui
