/*
 * Fixes the MessagePack bytes of the framework's event payloads, so that key names, key order and
 * the handling of missing values cannot shift unnoticed. Expected bytes are joined from str, for
 * keys and texts, and from hex literals for map headers, numbers, booleans and nil. Missing values
 * follow two policies: some payloads leave the key out and count fewer entries, others keep the
 * key with c0. The last test sends a list through a bus to see the same encoding come out of a
 * queue.
 */
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"
#include "tavro/event.hpp"

using namespace tavro;
using namespace tavro::event;
using namespace events_test;

namespace {

// Stands in for the chosen-file descriptor: a record of four texts.
struct File {
  std::string id, path, name, kind;
};
constexpr auto describe(codec::type_t<File>) {
  using namespace codec;
  // The record name does not appear in the encoded bytes; the four keys do, in the order listed
  // here, so reordering the fields changes the output.
  return record<File>("ChosenFile", field<&File::id>("id"), field<&File::path>("path"),
                      field<&File::name>("name"), field<&File::kind>("kind"));
}

// The string header comes from the codec itself, so expectations built with this helper check the
// layout of a payload, not the header forms of strings.
Bytes str(std::string_view s) {
  Bytes out;
  codec::msgpack::Writer(out).write_str(s);
  return out;
}

TEST(FrameworkEvents, UpdateLeavesOutTheFieldsWithoutValue) {
  EXPECT_EQ(codec::msgpack::to_bytes(UpdateEvent{"checking"}),
            concat({hex("81"), str("phase"), str("checking")}));
  // With all six fields set the header is 86, and 42 fits the single byte 2a.
  UpdateEvent full{"downloading", "1.2.0", "fixes", 42, "halfway", "ask"};
  EXPECT_EQ(codec::msgpack::to_bytes(full),
            concat({hex("86"), str("phase"), str("downloading"), str("version"), str("1.2.0"),
                    str("notes"), str("fixes"), str("progress"), hex("2a"), str("message"),
                    str("halfway"), str("restart"), str("ask")}));
  UpdateEvent some{"error"};
  // Filling a later field while those between stay empty shows that omission is decided for each
  // field, with the header counting two.
  some.message = "no network";
  EXPECT_EQ(codec::msgpack::to_bytes(some),
            concat({hex("82"), str("phase"), str("error"), str("message"), str("no network")}));
}

TEST(FrameworkEvents, MicrophoneMapsAreTaggedByType) {
  // ca marks a 32-bit float and 3f000000 is 0.5; widening the field to double would change these
  // bytes. The text "level" appears twice because it is both the tag and the key of the value.
  EXPECT_EQ(codec::msgpack::to_bytes(MicrophoneLevel{0.5f}),
            concat({hex("82"), str("type"), str("level"), str("level"), hex("ca 3f000000")}));
  EXPECT_EQ(codec::msgpack::to_bytes(MicrophoneFailed{"denied"}),
            concat({hex("82"), str("type"), str("failed"), str("message"), str("denied")}));
  const File f{"f1", "/tmp/r.wav", "r.wav", "open"};
  // The file is nested as a map of its own, with header 84, and is not flattened into the tagged
  // map.
  EXPECT_EQ(codec::msgpack::to_bytes(MicrophoneStopped<File>{f}),
            concat({hex("82"), str("type"), str("stopped"), str("file"), hex("84"), str("id"),
                    str("f1"), str("path"), str("/tmp/r.wav"), str("name"), str("r.wav"),
                    str("kind"), str("open")}));
}

TEST(FrameworkEvents, AssistantMapsKeepTheirKeyOrder) {
  using namespace event::assistant;
  // Taking AssistantEvent lets each call pass a concrete event, which is then wrapped in
  // AssistantPayload, the type that is encoded.
  const auto bytes = [](AssistantEvent e) { return codec::msgpack::to_bytes(AssistantPayload{e}); };
  EXPECT_EQ(bytes(Stopped{}), concat({hex("81"), str("type"), str("stopped")}));
  // An empty citation list drops its key, so the map has two entries; one citation below makes it
  // three and adds the array header 91.
  EXPECT_EQ(bytes(Answer{"hi", {}}),
            concat({hex("82"), str("type"), str("answer"), str("text"), str("hi")}));
  codec::msgpack::Value cite;
  // A Value is dynamically typed, so kind has to name the member that is filled, here bytes
  // holding text.
  cite.kind = codec::msgpack::Value::Kind::str;
  cite.bytes = "https://a.test/";
  EXPECT_EQ(bytes(Answer{"hi", {cite}}),
            concat({hex("83"), str("type"), str("answer"), str("text"), str("hi"), str("citations"),
                    hex("91"), str("https://a.test/")}));
  EXPECT_EQ(bytes(Confirm{"c1", "write_file", "writes a.txt"}),
            concat({hex("84"), str("type"), str("confirm"), str("id"), str("c1"), str("tool"),
                    str("write_file"), str("description"), str("writes a.txt")}));
  EXPECT_EQ(bytes(Tool{"crawl", "finished", true}),
            concat({hex("84"), str("type"), str("tool"), str("tool"), str("crawl"), str("phase"),
                    str("finished"), str("ok"), hex("c3")}));
  EXPECT_EQ(bytes(Text{2, "thinking"}), concat({hex("83"), str("type"), str("text"), str("step"),
                                                hex("02"), str("text"), str("thinking")}));
  // The tag on the wire is "error", which differs from the C++ type name, so renaming the type
  // must not change the tag.
  EXPECT_EQ(bytes(Failure{"boom"}),
            concat({hex("82"), str("type"), str("error"), str("message"), str("boom")}));
  // Unlike the citations, the unset ok, output and link stay in the map as c0, which keeps the
  // count at seven.
  EXPECT_EQ(bytes(Script{"s1", "started", "1+1", std::nullopt, std::nullopt, std::nullopt}),
            concat({hex("87"), str("type"), str("script"), str("id"), str("s1"), str("phase"),
                    str("started"), str("code"), str("1+1"), str("ok"), hex("c0"), str("output"),
                    hex("c0"), str("link"), hex("c0")}));
}

TEST(FrameworkEvents, RecordPayloadsAreNamedFieldMaps) {
  EXPECT_EQ(codec::msgpack::to_bytes(QuickLookEvent{true, std::nullopt}),
            concat({hex("82"), str("open"), hex("c3"), str("route"), hex("c0")}));
  // Sizes travel as 64-bit doubles, marked cb, even when whole: 1180 is 1.15234375 times 1024,
  // giving 4092700000000000.
  EXPECT_EQ(
      codec::msgpack::to_bytes(WindowEvent{"main", 1180, 820, false, false, true, true}),
      concat({hex("87"), str("label"), str("main"), str("width"), hex("cb 4092700000000000"),
              str("height"), hex("cb 4089a00000000000"), str("maximized"), hex("c2"),
              str("fullscreen"), hex("c2"), str("focused"), hex("c3"), str("visible"), hex("c3")}));
  AboutEvent about;
  about.name = "Tavro Mox";
  const Bytes a = codec::msgpack::to_bytes(about);
  // Only the start is compared: a map of eight whose unset version is nil. The remaining keys are
  // left open here.
  const Bytes head = concat({hex("88"), str("name"), str("Tavro Mox"), str("version"), hex("c0")});
  // Without this guard, a shorter result would send the iterator range below past the end.
  ASSERT_GE(a.size(), head.size());
  EXPECT_EQ(Bytes(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(head.size())), head);
  EXPECT_EQ(live_event_name("sub-9"), "tavro:live:sub-9");
}

TEST(FrameworkEvents, FileListsTravelAsArraysOfDescriptors) {
  auto bus = EventBus::with_batch_window({});
  auto sub = bus.subscriber("page");
  ASSERT_TRUE(bus.emit(names::file_drop, std::vector<File>{{"1", "/a", "a", "open"}}).has_value());
  auto events = sub->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(*events[0].name, "tavro:file-drop");
  // 91 is the array of one file and 84 the map for it, so even a single file arrives as a list.
  EXPECT_EQ(*events[0].payload, concat({hex("91 84"), str("id"), str("1"), str("path"), str("/a"),
                                        str("name"), str("a"), str("kind"), str("open")}));
}

}  // namespace
