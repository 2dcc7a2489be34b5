// lumivaro-midi-test-client: the far side of the host's MIDI test, a JACK
// client made with RtMidi that offers the ports "midi-test-keyboard…:in" and
// "midi-test-keyboard…:out", as a keyboard with a synthesizer would.
//
// It reads commands from standard input, one a line:
//   send <hex bytes>   plays the bytes on its output ("send 90 3c 64")
//   close              closes its output port
//   open               opens it again, under the same name
// and writes what happens to standard output, one a line, times in
// milliseconds of the monotonic clock that every process shares:
//   READY                        both ports exist
//   SENT <time>                  after a send
//   RECV <time> <hex bytes>      a message arrived at its input
//   CLOSED                       the output port is gone
//   OPENED                       it is back
// It ends when standard input ends. The JACK server is the one
// JACK_DEFAULT_SERVER names; the client waits up to 10 s for it.

#include <RtMidi.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kClient = "midi-test-keyboard";

std::mutex out_mutex;

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void say(const std::string& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line << std::endl;
}

std::string hex(const std::vector<unsigned char>& bytes) {
  std::string text;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, " %02x", c);
    text += b;
  }
  return text;
}

struct Flag {
  bool failed = false;
  static void record(RtMidiError::Type type, const std::string&, void* self) {
    if (type != RtMidiError::DEBUG_WARNING) static_cast<Flag*>(self)->failed = true;
  }
};

void on_message(double, std::vector<unsigned char>* message, void*) {
  std::ostringstream line;
  line.precision(3);
  line << std::fixed << "RECV " << now_ms() << hex(*message);
  say(line.str());
}

// A virtual port on a new JACK client, or nothing while no server answers.
template <typename Midi>
std::unique_ptr<Midi> virtual_port(const char* name, Flag& flag) {
  flag.failed = false;
  auto midi = std::make_unique<Midi>(RtMidi::UNIX_JACK, kClient);
  midi->setErrorCallback(&Flag::record, &flag);
  if constexpr (std::is_same_v<Midi, RtMidiIn>) {
    midi->ignoreTypes(false, false, false);
    midi->setCallback(&on_message);
  }
  midi->openVirtualPort(name);
  if (flag.failed) return nullptr;
  return midi;
}

}  // namespace

int main() {
  Flag in_flag, out_flag;
  std::unique_ptr<RtMidiIn> in;
  std::unique_ptr<RtMidiOut> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(in && out) && std::chrono::steady_clock::now() < deadline) {
    try {
      if (!in) in = virtual_port<RtMidiIn>("in", in_flag);
      if (!out) out = virtual_port<RtMidiOut>("out", out_flag);
    } catch (const RtMidiError& e) {
      std::cerr << "midi-test-keyboard: " << e.what() << "\n";
    }
    if (!(in && out)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!(in && out)) {
    std::cerr << "midi-test-keyboard: no JACK server answered\n";
    return 1;
  }
  say("READY");

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "send" && out) {
      std::vector<unsigned char> bytes;
      unsigned value;
      while (words >> std::hex >> value) bytes.push_back(static_cast<unsigned char>(value));
      out->sendMessage(&bytes);
      std::ostringstream reply;
      reply.precision(3);
      reply << std::fixed << "SENT " << now_ms();
      say(reply.str());
    } else if (command == "close" && out) {
      out->closePort();
      say("CLOSED");
    } else if (command == "open" && out) {
      out->openVirtualPort("out");
      say("OPENED");
    }
  }
  in->cancelCallback();
  return 0;
}
