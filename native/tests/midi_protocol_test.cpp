// The MIDI bridge's checks on what the page sends: nothing malformed may get
// through to a device, and every refusal carries the sentence the page shows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumivaro/midi/protocol.h"

namespace lumivaro::midi {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::vector<Bytes> split(const Bytes& bytes) {
  std::vector<Bytes> out;
  for (const auto message : split_messages(bytes)) out.emplace_back(message.begin(), message.end());
  return out;
}

std::string refusal(const std::string& args_json) {
  try {
    parse_send_request(args_json);
  } catch (const RequestError& e) {
    return e.what();
  }
  return "accepted";
}

TEST(MidiProtocol, SplitsWholeMessagesOfEveryLength) {
  EXPECT_EQ(split({0x90, 60, 100}), (std::vector<Bytes>{{0x90, 60, 100}}));
  // Several messages in one send, mixing channel, system common and
  // real-time messages of one, two and three bytes.
  EXPECT_EQ(split({0xC3, 5, 0xF8, 0xB0, 123, 0, 0xF2, 0x10, 0x02, 0xF6, 0xD1, 0x7F, 0xE0, 0, 64, 0xFA, 0xFC}),
            (std::vector<Bytes>{{0xC3, 5}, {0xF8}, {0xB0, 123, 0}, {0xF2, 0x10, 0x02}, {0xF6}, {0xD1, 0x7F},
                                {0xE0, 0, 64}, {0xFA}, {0xFC}}));
  EXPECT_EQ(split({0xF1, 0x21, 0xF3, 0x05, 0xFE, 0xFF, 0xFB}),
            (std::vector<Bytes>{{0xF1, 0x21}, {0xF3, 0x05}, {0xFE}, {0xFF}, {0xFB}}));
}

TEST(MidiProtocol, RefusesBytesThatAreNotWholeMessages) {
  const std::string sysex = "SysEx-viestejä ei lähetetä, koska SysEx-oikeutta ei pyydetä.";
  const std::string unfinished = "Virheellinen MIDI-data: viimeinen viesti jää kesken.";
  const auto misplaced = [](int n) {
    return "Virheellinen MIDI-data: tavu " + std::to_string(n) + " on väärässä kohdassa.";
  };
  const struct {
    Bytes bytes;
    std::string message;
  } cases[] = {
      {{}, "MIDI-data on tyhjä."},
      {{60, 100}, misplaced(1)},                  // running status: no status byte
      {{0x90, 60, 100, 62, 100}, misplaced(4)},   // running status after a whole message
      {{0x90, 0x80, 100}, misplaced(2)},          // a status byte where data belongs
      {{0x90, 60, 0xF8}, misplaced(3)},           // real time inside a message
      {{0x90, 60}, unfinished},
      {{0x90, 60, 100, 0xC0}, unfinished},
      {{0xF2, 0x10}, unfinished},
      {{0xF0, 0x7E, 0xF7}, sysex},
      {{0xF7}, sysex},
      {{0x90, 0xF0, 0x01}, sysex},
      {{0xF4}, misplaced(1)},  // undefined status bytes
      {{0xF5}, misplaced(1)},
      {{0xF8, 0xF9}, misplaced(2)},
      {{0xFD}, misplaced(1)},
      {Bytes(kMaxSendBytes + 1, 0xF8), "MIDI-dataa on liikaa yhdellä kerralla (enintään 4096 tavua)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    try {
      split_messages(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const RequestError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // The largest allowed send goes through.
  EXPECT_EQ(split(Bytes(kMaxSendBytes, 0xF8)).size(), kMaxSendBytes);
}

TEST(MidiProtocol, ReadsSendRequestsFromThePage) {
  const SendRequest now = parse_send_request(R"({"id":"jack-out:synth:in","data":[144,60,127]})");
  EXPECT_EQ(now.id, "jack-out:synth:in");
  EXPECT_EQ(now.data, (Bytes{144, 60, 127}));
  EXPECT_FALSE(now.at.has_value());

  const SendRequest later = parse_send_request(R"({"id":"p","data":[248],"at":12345.5})");
  ASSERT_TRUE(later.at.has_value());
  EXPECT_DOUBLE_EQ(*later.at, 12345.5);
  EXPECT_FALSE(parse_send_request(R"({"id":"p","data":[248],"at":null})").at.has_value());

  EXPECT_EQ(parse_port_request(R"({"id":"alsa-in:Keyboard:Keyboard MIDI 1 20:0"})"), "alsa-in:Keyboard:Keyboard MIDI 1 20:0");
}

TEST(MidiProtocol, RefusesMalformedRequests) {
  const std::string bytes = "MIDI-datan on oltava luettelo kokonaislukuja 0–255.";
  const std::string port = "MIDI-portin tunnus puuttuu tai on virheellinen.";
  const std::string request = "Virheellinen MIDI-pyyntö.";
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {R"({"id":"p","data":[144,60,1.5]})", bytes},
      {R"({"id":"p","data":[144,"60",100]})", bytes},
      {R"({"id":"p","data":[144,60,true]})", bytes},
      {R"({"id":"p","data":[144,60,null]})", bytes},
      {R"({"id":"p","data":[144,60,-1]})", bytes},
      {R"({"id":"p","data":[144,60,256]})", bytes},
      {R"({"id":"p","data":[144,60,18446744073709551615]})", bytes},
      {R"({"id":"p","data":[144,60,[100]]})", bytes},
      {R"({"id":"p","data":"\u0090<d"})", bytes},
      {R"({"id":"p","data":{"0":144,"1":60,"2":100}})", bytes},
      {R"({"id":"p"})", bytes},
      {R"({"id":"p","data":[144,60,100],"at":"soon"})", "MIDI-viestin aikaleiman on oltava luku."},
      {R"({"data":[144,60,100]})", port},
      {R"({"id":"","data":[144,60,100]})", port},
      {R"({"id":7,"data":[144,60,100]})", port},
      {R"({"id":")" + std::string(kMaxPortIdBytes + 1, 'x') + R"(","data":[248]})", port},
      {R"([144,60,100])", request},
      {R"({"id":"p","data":[144,60,100])", request},
      {"", request},
      // Structure is checked after the types.
      {R"({"id":"p","data":[144,60]})", "Virheellinen MIDI-data: viimeinen viesti jää kesken."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.substr(0, 80));
    EXPECT_EQ(refusal(c.args), c.message);
  }
  // Too many bytes are refused before they are read one by one.
  std::string huge = R"({"id":"p","data":[)";
  for (std::size_t i = 0; i <= kMaxSendBytes; ++i) huge += i ? ",248" : "248";
  huge += "]}";
  EXPECT_EQ(refusal(huge), "MIDI-dataa on liikaa yhdellä kerralla (enintään 4096 tavua).");

  for (const char* args : {R"({})", R"({"id":null})", R"(nonsense)"}) {
    EXPECT_THROW(parse_port_request(args), RequestError) << args;
  }
}

}  // namespace
}  // namespace lumivaro::midi
