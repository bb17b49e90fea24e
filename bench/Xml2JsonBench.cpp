// xml2json against building the same JSON directly with RapidJSON's value
// interface and writer, on the same input in the same iteration: an element
// with 10,000 repeated children, and a 1 MB description of many videos.
// ratio = ours_s / direct_s.

#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "videoplayer/Xml2Json.h"

namespace {

using Clock = std::chrono::steady_clock;
using rapidjson::StringRef;
using rapidjson::Value;

std::string write(const rapidjson::Document& json) {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  json.Accept(writer);
  return std::string(out.GetString(), out.GetSize());
}

// <list><item id="N">text N</item> x 10,000</list>
struct Repeated {
  std::string xml = "<list>";
  // direct() refers to these strings without copying them, so they must stay unchanged while its
  // document is in use.
  std::vector<std::string> ids, texts;
  Repeated() {
    for (int i = 0; i < 10000; ++i) {
      ids.push_back(std::to_string(i));
      texts.push_back("text " + ids.back());
      xml += "<item id=\"" + ids.back() + "\">" + texts.back() + "</item>";
    }
    xml += "</list>";
  }
  // Builds {"list":{"item":[{"#text":"text 0","@id":"0"},...]}}. The results are compared as
  // strings, so member order counts: "#text" has to come before "@id".
  std::string direct() const {
    rapidjson::Document json;
    json.SetObject();
    auto& a = json.GetAllocator();
    Value items(rapidjson::kArrayType);
    for (size_t i = 0; i < ids.size(); ++i) {
      Value item(rapidjson::kObjectType);
      item.AddMember("#text", StringRef(texts[i].data(), texts[i].size()), a);
      item.AddMember("@id", StringRef(ids[i].data(), ids[i].size()), a);
      // RapidJSON moves the value into the array and leaves item null, so nothing is copied here.
      // The same holds for the AddMember calls that take a value.
      items.PushBack(item, a);
    }
    Value list(rapidjson::kObjectType);
    list.AddMember("item", items, a);
    json.AddMember("list", list, a);
    return write(json);
  }
};

// About 1 MB: <library><video id=".."><title>..</title><duration>..</duration>
// <track lang="..">..</track> x 3<poster/></video> ...</library>
struct Library {
  // Holds the decoded strings of one video, which direct() refers to in place.
  struct Video {
    std::string id, title, duration, tracks[3], langs[3];
  };
  std::string xml = "<library>";
  std::vector<Video> videos;
  Library() {
    const char* langs[] = {"en", "de", "fr"};
    // The size of the text ends the loop, not a count, so the document finishes slightly above 1
    // MiB.
    for (int i = 0; xml.size() < 1024 * 1024; ++i) {
      Video v;
      v.id = "v" + std::to_string(i);
      // The title carries the escaped ampersand while the XML is put together; it is decoded
      // further down, once the text has been appended.
      v.title = "A video about item " + std::to_string(i) + " &amp; its neighbours";
      v.duration = std::to_string(60 + i % 3600);
      xml += "<video id=\"" + v.id + "\"><title>" + v.title + "</title><duration>" + v.duration + "</duration>";
      for (int t = 0; t < 3; ++t) {
        v.langs[t] = langs[t];
        v.tracks[t] = "https://media.example/" + v.id + "/" + langs[t] + ".vtt";
        xml += "<track lang=\"" + v.langs[t] + "\">" + v.tracks[t] + "</track>";
      }
      xml += "<poster/></video>";
      // The expected JSON holds the decoded character, so the stored title becomes "A video about
      // item 0 & its neighbours". The search cannot miss, as each title contains the entity.
      v.title.replace(v.title.find("&amp;"), 5, "&");
      videos.push_back(v);
    }
    xml += "</library>";
  }
  // Mirrors the converter's layout: a video has "@id" first and then its children in document
  // order, the three tracks gather in one array, and a track's "#text" precedes its "@lang". A
  // different order would fail the string comparison in pair().
  std::string direct() const {
    rapidjson::Document json;
    json.SetObject();
    auto& a = json.GetAllocator();
    Value list(rapidjson::kArrayType);
    for (const Video& v : videos) {
      Value video(rapidjson::kObjectType);
      video.AddMember("@id", StringRef(v.id.data(), v.id.size()), a);
      video.AddMember("title", StringRef(v.title.data(), v.title.size()), a);
      video.AddMember("duration", StringRef(v.duration.data(), v.duration.size()), a);
      Value tracks(rapidjson::kArrayType);
      for (int t = 0; t < 3; ++t) {
        Value track(rapidjson::kObjectType);
        track.AddMember("#text", StringRef(v.tracks[t].data(), v.tracks[t].size()), a);
        track.AddMember("@lang", StringRef(v.langs[t].data(), v.langs[t].size()), a);
        tracks.PushBack(track, a);
      }
      video.AddMember("track", tracks, a);
      // The empty <poster/> element, with neither text nor attributes, is expected as null.
      video.AddMember("poster", Value(rapidjson::kNullType), a);
      list.PushBack(video, a);
    }
    Value library(rapidjson::kObjectType);
    library.AddMember("video", list, a);
    json.AddMember("library", library, a);
    return write(json);
  }
};

// Runs one input through both ways. The input is static because the library may call the function
// several times while settling on an iteration count. The outputs are compared before any timing,
// so a ratio is reported only when both produce the same text.
template <typename Input>
void pair(benchmark::State& state) {
  static const Input input;
  if (xml2json(input.xml) != input.direct()) {
    state.SkipWithError("xml2json and the direct JSON differ");
    return;
  }
  double ours = 0, direct = 0;
  for (auto _ : state) {
    // The middle reading ends our part and starts the direct one. The benchmark's own time covers
    // both together; only the counters tell them apart. DoNotOptimize keeps the unused results
    // from being optimised away.
    auto start = Clock::now();
    benchmark::DoNotOptimize(xml2json(input.xml));
    auto middle = Clock::now();
    benchmark::DoNotOptimize(input.direct());
    auto end = Clock::now();
    ours += std::chrono::duration<double>(middle - start).count();
    direct += std::chrono::duration<double>(end - middle).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["input_bytes"] = static_cast<double>(input.xml.size());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["direct_ms"] = direct / n * 1e3;
  state.counters["ratio"] = ours / direct;
  // The one-minute load average helps to judge a noisy result; the counter is left out when the
  // system gives no sample.
  double load[1] = {0};
  if (getloadavg(load, 1) == 1) state.counters["load1"] = load[0];
}

void Pair_RepeatedChildren_vs_direct(benchmark::State& state) { pair<Repeated>(state); }
void Pair_OneMegabyte_vs_direct(benchmark::State& state) { pair<Library>(state); }

}  // namespace

BENCHMARK(Pair_RepeatedChildren_vs_direct)->Unit(benchmark::kMillisecond);
BENCHMARK(Pair_OneMegabyte_vs_direct)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
