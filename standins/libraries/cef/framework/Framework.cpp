// The framework stand-in's process entry and renderer: the renderer serves
// the browser-process stand-in over the inherited channel, one command at a
// time, and runs posted tasks between commands.

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "platform/root/SystemRoot.h"
#include "standins/libraries/cef/Records.h"
#include "standins/libraries/cef/Wire.h"
#include "sdk/cef/cef_port.h"
#include "standins/libraries/cef/framework/Script.h"
#include "standins/libraries/cef/framework/Values.h"

using lumora::cefwire::Channel;

namespace lumora::cefstandin {
namespace {

// ---- Tasks of the renderer thread ----

class TaskQueue {
 public:
  // The calling thread becomes the one onThread() recognises. The wake descriptor is made once and
  // kept, even after stop().
  void start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (wake_ < 0) wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    running_ = true;
    thread_ = std::this_thread::get_id();
  }
  // Drops what is left; later posts are refused.
  void stop() {
    // Declared outside the locked block, so the dropped tasks are destroyed after the mutex is
    // free. A task whose destructor posts again would otherwise lock the same mutex twice.
    std::priority_queue<Item> left;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
      std::swap(left, items_);
    }
  }
  bool post(CefRefPtr<CefTask> task, int64_t delayMs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || !task) return false;
    items_.push(Item{std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs),
                     next_++, task});
    // Makes wakeFd() readable, which ends the poll in Renderer::run() when another thread posts
    // while it sleeps.
    const uint64_t one = 1;
    if (write(wake_, &one, sizeof one) < 0) {
      // The counter only saturates; the loop looks at the queue anyway.
    }
    return true;
  }
  bool onThread() {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ && thread_ == std::this_thread::get_id();
  }
  int wakeFd() const { return wake_; }
  // Runs the tasks that are due; the milliseconds until the next one, or -1.
  int runDue() {
    // The wake counter is drained before the queue is looked at. A post that comes in later leaves
    // the descriptor readable, so the next poll returns at once and the task is not overlooked.
    uint64_t drained;
    while (read(wake_, &drained, sizeof drained) > 0) {
    }
    for (;;) {
      CefRefPtr<CefTask> task;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return -1;
        const auto now = std::chrono::steady_clock::now();
        if (items_.top().due > now) {
          // The cast cuts fractions off, so one is added: with 2.7 ms left the answer is 3.
          // Rounded down, the last fraction would give 0 and the loop would spin until the task is
          // due.
          return static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(items_.top().due - now)
                  .count() + 1);
        }
        task = items_.top().task;
        items_.pop();
      }
      // Runs without the lock, so a task may itself post. One posted without delay is picked up in
      // this same loop.
      task->Execute();
    }
  }

 private:
  struct Item {
    std::chrono::steady_clock::time_point due;
    uint64_t sequence;
    CefRefPtr<CefTask> task;
    // Earliest due first, then the order posted.
    bool operator<(const Item& o) const {
      // priority_queue puts its greatest item on top, so the comparison is reversed. Of two items
      // due at the same time with sequences 4 and 5, the one with 5 counts as less and 4 runs
      // first.
      return due != o.due ? due > o.due : sequence > o.sequence;
    }
  };
  std::mutex mutex_;
  std::priority_queue<Item> items_;
  uint64_t next_ = 0;
  bool running_ = false;
  int wake_ = -1;
  std::thread::id thread_;
};

TaskQueue& tasks() {
  static TaskQueue* queue = new TaskQueue();  // posts may come from threads at exit
  return *queue;
}

// ---- Command line ----

class CommandLineImpl : public CefCommandLine {
 public:
  // Only arguments beginning with "--" are kept, and the first "=" splits them: "--type=renderer"
  // gives "type" and "renderer", "--a=b=c" gives "a" and "b=c", "--flag" gives "flag" with an
  // empty value. A bare "--" is skipped.
  CommandLineImpl(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i] ? argv[i] : "";
      if (arg.rfind("--", 0) != 0 || arg.size() == 2) continue;
      const size_t eq = arg.find('=');
      if (eq == std::string::npos)
        switches_.emplace_back(arg.substr(2), "");
      else
        switches_.emplace_back(arg.substr(2, eq - 2), arg.substr(eq + 1));
    }
  }
  bool IsValid() override { return true; }
  bool HasSwitch(const CefString& name) override { return find(name.ToString()) != nullptr; }
  CefString GetSwitchValue(const CefString& name) override {
    const auto* s = find(name.ToString());
    return s ? CefString(s->second) : CefString();
  }
  void AppendSwitch(const CefString& name) override { switches_.emplace_back(name.ToString(), ""); }
  void AppendSwitchWithValue(const CefString& name, const CefString& value) override {
    switches_.emplace_back(name.ToString(), value.ToString());
  }
  const std::vector<std::pair<std::string, std::string>>& switches() const { return switches_; }

 private:
  // The first entry of a name wins, so a switch appended later does not override one from the
  // command line. The pointer leads into the vector and holds only until the next append.
  const std::pair<std::string, std::string>* find(const std::string& name) const {
    for (const auto& s : switches_)
      if (s.first == name) return &s;
    return nullptr;
  }
  std::vector<std::pair<std::string, std::string>> switches_;
  IMPLEMENT_REFCOUNTING(CommandLineImpl);
};

void recordSwitches(const std::string& type, const CommandLineImpl& commandLine) {
  Json::Value line;
  line["pid"] = static_cast<Json::Int>(getpid());
  line["type"] = type;
  line["switches"] = Json::Value(Json::arrayValue);
  for (const auto& s : commandLine.switches()) {
    Json::Value pair(Json::arrayValue);
    pair.append(s.first);
    pair.append(s.second);
    line["switches"].append(pair);
  }
  // The folders above the record are made from the root down. The result of mkdir is ignored
  // because most of them usually exist; a real failure shows when the file cannot be opened.
  const std::string path = lumora::platform::sysPath(kSwitchesRecord);
  std::string folder = path.substr(0, path.rfind('/'));
  for (size_t at = 1; (at = folder.find('/', at)) != std::string::npos; ++at)
    mkdir(folder.substr(0, at).c_str(), 0755);
  mkdir(folder.c_str(), 0755);
  // With O_APPEND and a single write for the line, processes that share the record add to its end
  // instead of overwriting each other.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = lumora::cefwire::toLine(line) + "\n";
  if (write(fd, text.data(), text.size()) < 0) {
    // A record that cannot be written only shows in the tests that read it.
  }
  close(fd);
}

// ---- Browsers and frames ----

class Renderer;
// Set by runRenderer() only while its Renderer lives. The exported functions and the script
// callbacks carry no renderer of their own and reach it through this pointer.
Renderer* gRenderer = nullptr;

class BrowserImpl;

class FrameImpl : public CefFrame {
 public:
  explicit FrameImpl(BrowserImpl* browser) : browser_(browser) {}
  bool IsValid() override { return browser_ != nullptr; }
  bool IsMain() override { return true; }
  CefRefPtr<CefBrowser> GetBrowser() override;
  void SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) override;
  // Called by the browser's destructor. Application code may hold the frame for longer; from then
  // on it is invalid, returns no browser and sends nothing.
  void detach() { browser_ = nullptr; }

 private:
  BrowserImpl* browser_;  // the browser owns its frame
  IMPLEMENT_REFCOUNTING(FrameImpl);
};

class BrowserImpl : public CefBrowser {
 public:
  // The browser counts a reference to its frame, while the frame keeps a plain pointer back.
  // References both ways would keep the two alive forever.
  explicit BrowserImpl(int id) : id_(id), frame_(new FrameImpl(this)) {}
  ~BrowserImpl() override { frame_->detach(); }
  bool IsValid() override { return true; }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that.get() == this; }
  CefRefPtr<CefFrame> GetMainFrame() override { return frame_; }

 private:
  int id_;
  CefRefPtr<FrameImpl> frame_;
  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_; }

struct Extension {
  std::string name;
  std::string script;
  CefRefPtr<CefV8Handler> handler;
};

// ---- The renderer ----

class Renderer {
 public:
  Renderer(int fd, CefRefPtr<CefApp> app)
      : channel_(fd), vm_(jsc_virtual_machine_new()) {
    if (app) handler_ = app->GetRenderProcessHandler();
  }
  // The members outlive this body, but contexts_ is already empty: run() leaves only through
  // finish(), which releases the contexts before the virtual machine is given up.
  ~Renderer() { g_object_unref(vm_); }

  Channel& channel() { return channel_; }

  // A missing handler or a name already taken is refused. The note goes out in either case, so the
  // browser side also learns of refusals.
  bool registerExtension(const std::string& name, const std::string& script,
                         CefRefPtr<CefV8Handler> handler) {
    bool accepted = handler != nullptr;
    for (const auto& e : extensions_)
      if (e.name == name) accepted = false;
    if (accepted) extensions_.push_back(Extension{name, script, handler});
    Json::Value note;
    note["op"] = "extension";
    note["name"] = name;
    note["accepted"] = accepted;
    channel_.send(note);
    return accepted;
  }

  // Each round handles the waiting commands, then the due tasks, and then sleeps until the socket,
  // the wake descriptor or the next due time calls. A quit command, a closed channel or a failed
  // poll ends it through finish().
  void run() {
    if (handler_) handler_->OnWebKitInitialized();
    for (;;) {
      Json::Value command;
      int got;
      // All complete lines have to be taken before sleeping: poll sees only the socket, not what
      // the channel has already buffered.
      while ((got = channel_.receive(command, 0)) == 1) {
        if (!handle(command)) return finish();
      }
      if (got < 0) return finish();
      const int wait = tasks().runDue();
      pollfd fds[2] = {{channel_.fd(), POLLIN, 0}, {tasks().wakeFd(), POLLIN, 0}};
      if (poll(fds, 2, wait) < 0 && errno != EINTR) return finish();
      // The returned wait is not needed here, since the next round works it out again after
      // handling commands.
      tasks().runDue();
    }
  }

  // The page's native-function calls.
  JSCValue* dispatch(ContextImpl* context, GPtrArray* args) {
    JSCContext* jsc = context->jsc();
    // The four arguments are the extension's index, the function's name, the object it was called
    // on and the array of its arguments. Fewer than four give undefined without reaching a
    // handler.
    if (args->len < 4) return jsc_value_new_undefined(jsc);
    auto arg = [&](guint i) { return static_cast<JSCValue*>(g_ptr_array_index(args, i)); };
    const int index = jsc_value_to_int32(arg(0));
    char* nameText = jsc_value_to_string(arg(1));
    const std::string name = nameText ? nameText : "";
    g_free(nameText);
    // The index comes from script, so it is checked against the list before use.
    if (index < 0 || static_cast<size_t>(index) >= extensions_.size())
      return jsc_value_new_undefined(jsc);
    CefRefPtr<CefV8Handler> handler = extensions_[index].handler;
    // Holds the context until the call is over, even if the handler causes other references to it
    // to be dropped.
    CefRefPtr<ContextImpl> keep(context);
    CefRefPtr<CefV8Value> object(new ValueImpl(context, arg(2)));
    CefV8ValueList arguments;
    JSCValue* list = arg(3);
    JSCValue* length = jsc_value_object_get_property(list, "length");
    const int n = length ? jsc_value_to_int32(length) : 0;
    if (length) g_object_unref(length);
    for (int i = 0; i < n; ++i) {
      JSCValue* element = jsc_value_object_get_property_at_index(list, static_cast<guint>(i));
      arguments.push_back(new ValueImpl(context, element));
      g_object_unref(element);
    }
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    // The handler runs inside the entered context because the cef_port_create_ functions build
    // their values in whatever currentContext() returns.
    context->Enter();
    handler->Execute(name, object, arguments, retval, exception);
    context->Exit();
    // An exception takes precedence: a return value set along with it is discarded.
    if (!exception.empty()) {
      jsc_context_throw(jsc, exception.c_str());
      return jsc_value_new_undefined(jsc);
    }
    // The script engine takes over the returned reference, so one is added for it; retval drops
    // its own when this method ends.
    if (retval && retval->IsValid())
      return JSC_VALUE(g_object_ref(static_cast<ValueImpl*>(retval.get())->jsc()));
    return jsc_value_new_undefined(jsc);
  }

  void recordValue(ContextImpl* context, GPtrArray* args) {
    Json::Value note;
    note["op"] = "record";
    note["context"] = context->name();
    if (args->len > 0) {
      char* json = jsc_value_to_json(static_cast<JSCValue*>(g_ptr_array_index(args, 0)), 0);
      // A value without a JSON form, such as undefined, yields no text, and the note then goes out
      // without "json".
      if (json) note["json"] = json;
      g_free(json);
    }
    channel_.send(note);
  }

 private:
  // Every command but quit gets exactly one reply, sent after the notes it caused. A peer that
  // reads up to "done" or an error has therefore seen everything the command sent on this thread.
  bool handle(const Json::Value& command) {
    const std::string op = command.get("op", "").asString();
    if (op == "quit") return false;
    Json::Value reply;
    reply["op"] = "done";
    if (op == "createBrowser") {
      const int id = command.get("browser", 0).asInt();
      CefRefPtr<BrowserImpl> browser(new BrowserImpl(id));
      browsers_[id] = browser;
      CefRefPtr<CefDictionaryValue> extra;
      // Without an object under "extra" the handler receives a null dictionary, not an empty one.
      if (command.isMember("extra") && command["extra"].isObject())
        extra = dictionaryFromJson(command["extra"]);
      if (handler_) handler_->OnBrowserCreated(browser, extra);
    } else if (op == "createContext") {
      createContext(command.get("browser", 0).asInt(), command.get("context", "").asString(),
                    reply);
    } else if (op == "releaseContext") {
      releaseContext(command.get("context", "").asString());
    } else if (op == "runScript") {
      auto it = contexts_.find(command.get("context", "").asString());
      if (it == contexts_.end()) {
        reply["error"] = "no such context";
      } else {
        // A script that throws is no failed command: the exception travels as a note of its own
        // and the reply carries no error.
        std::string message;
        if (!it->second->evaluate(command.get("script", "").asString(), message))
          sendException(it->second->name(), message);
      }
    } else if (op == "processMessage") {
      auto it = browsers_.find(command.get("browser", 0).asInt());
      if (it == browsers_.end()) {
        reply["error"] = "no such browser";
      } else {
        CefRefPtr<ProcessMessageImpl> message(
            new ProcessMessageImpl(command.get("name", "").asString()));
        // A missing "args" reads as a null value, which is no array, so the message is delivered
        // with an empty argument list.
        const Json::Value& args = command["args"];
        if (args.isArray()) {
          auto list = message->GetArgumentList();
          auto* target = static_cast<ListValueImpl*>(list.get());
          for (Json::ArrayIndex i = 0; i < args.size(); ++i)
            target->setEntry(i, entryFromJson(args[i]));
        }
        // Without a handler the message counts as not handled, and the note says so.
        const bool handled =
            handler_ && handler_->OnProcessMessageReceived(it->second, it->second->GetMainFrame(),
                                                           PID_BROWSER, message);
        Json::Value note;
        note["op"] = "handled";
        note["browser"] = it->first;
        note["name"] = command.get("name", "").asString();
        note["value"] = handled;
        channel_.send(note);
      }
    } else {
      reply["error"] = "unknown command: " + op;
    }
    channel_.send(reply);
    return true;
  }

  void createContext(int browserId, const std::string& name, Json::Value& reply) {
    auto b = browsers_.find(browserId);
    // A context needs a known browser and a name that is neither empty nor in use. A second
    // context of the same name would replace the first in the map without its release being
    // announced.
    if (b == browsers_.end() || name.empty() || contexts_.count(name)) {
      reply["error"] = "cannot create context " + name;
      return;
    }
    CefRefPtr<ContextImpl> context(new ContextImpl(vm_, name, b->second));
    contexts_[name] = context;
    JSCContext* jsc = context->jsc();
    JSCValue* global = jsc_context_get_global_object(jsc);
    auto define = [&](const char* property, GCallback callback, bool hidden) {
      // The callback receives the context as a plain pointer with no reference counted; the entry
      // in contexts_ is what keeps the context alive while it is registered.
      JSCValue* fn = jsc_value_new_function_variadic(jsc, property, callback, context.get(),
                                                     nullptr, JSC_TYPE_VALUE);
      // With no flags set the property is neither listed, writable nor configurable, so page
      // script cannot replace __cefNative. "record" is an ordinary property.
      if (hidden)
        jsc_value_object_define_property_data(global, property, JSCValuePropertyFlags(0), fn);
      else
        jsc_value_object_set_property(global, property, fn);
      g_object_unref(fn);
    };
    define("__cefNative", G_CALLBACK(+[](GPtrArray* args, gpointer data) -> JSCValue* {
             return gRenderer->dispatch(static_cast<ContextImpl*>(data), args);
           }),
           true);
    define("record", G_CALLBACK(+[](GPtrArray* args, gpointer data) -> JSCValue* {
             auto* context = static_cast<ContextImpl*>(data);
             gRenderer->recordValue(context, args);
             return jsc_value_new_undefined(context->jsc());
           }),
           false);
    g_object_unref(global);
    // Each script is bound to its position in extensions_, the number dispatch() later gets back.
    // A failing script is reported and the remaining ones still run.
    for (size_t i = 0; i < extensions_.size(); ++i) {
      std::string message;
      if (!context->evaluate(bindNativeDeclarations(extensions_[i].script, i), message))
        sendException(name, "extension " + extensions_[i].name + ": " + message);
    }
    // Comes after the extension scripts, so the handler finds their objects already in the
    // context.
    if (handler_) handler_->OnContextCreated(b->second, b->second->GetMainFrame(), context);
  }

  void releaseContext(const std::string& name) {
    auto it = contexts_.find(name);
    if (it == contexts_.end()) return;
    // Takes a reference before the entry is erased, as the map may hold the last one. The handler
    // still sees a valid context, which is invalidated only after it returns. An unknown name is
    // ignored.
    CefRefPtr<ContextImpl> context = it->second;
    contexts_.erase(it);
    if (handler_)
      handler_->OnContextReleased(context->GetBrowser(), context->GetFrame(), context);
    context->invalidate();
  }

  void sendException(const std::string& context, const std::string& message) {
    Json::Value note;
    note["op"] = "exception";
    note["context"] = context;
    note["message"] = message;
    channel_.send(note);
  }

  // Every context is released and every object of the program dropped, so
  // nothing of the framework is held once the process returns.
  void finish() {
    while (!contexts_.empty()) releaseContext(contexts_.begin()->first);
    // The browsers go after the contexts, because releasing a context hands its browser and frame
    // to the handler.
    for (auto& b : browsers_)
      if (handler_) handler_->OnBrowserDestroyed(b.second);
    browsers_.clear();
    extensions_.clear();
    handler_ = nullptr;
  }

  Channel channel_;
  JSCVirtualMachine* vm_;
  CefRefPtr<CefRenderProcessHandler> handler_;
  // Entries are only appended until finish(): removing one earlier would shift the indices already
  // written into the scripts of existing contexts.
  std::vector<Extension> extensions_;
  std::map<int, CefRefPtr<BrowserImpl>> browsers_;
  std::map<std::string, CefRefPtr<ContextImpl>> contexts_;
};

void FrameImpl::SendProcessMessage(CefProcessId target, CefRefPtr<CefProcessMessage> message) {
  // A message from a detached frame, or one for a process other than the browser, is dropped
  // without a notice to the caller.
  if (!gRenderer || !browser_ || !message || target != PID_BROWSER) return;
  Json::Value note;
  note["op"] = "message";
  note["browser"] = browser_->GetIdentifier();
  note["name"] = message->GetName().ToString();
  note["args"] = listToJson(message->GetArgumentList());
  gRenderer->channel().send(note);
}

int runRenderer(const std::string& fdText, CefRefPtr<CefApp> app) {
  char* end = nullptr;
  const long fd = std::strtol(fdText.c_str(), &end, 10);
  // The whole text must be a number: "12x" stops at the "x" and is refused. Empty text needs its
  // own test, since it also ends at the terminator. fcntl then fails for a descriptor that is not
  // open.
  if (fdText.empty() || *end != '\0' || fd < 0 || fcntl(static_cast<int>(fd), F_GETFD) < 0)
    return 0;
  // Started before the Renderer is built and run, as both call into the application, whose posts
  // would otherwise be refused.
  tasks().start();
  {
    Renderer renderer(static_cast<int>(fd), app);
    // Has to be set before run(), whose first callback may register extensions through the
    // exported function.
    gRenderer = &renderer;
    renderer.run();
    // The tasks left over are dropped while the renderer and its virtual machine still exist, as
    // they may hold objects that belong to them.
    tasks().stop();
    gRenderer = nullptr;
  }
  // The Channel does not close its descriptor, so it is done here, after the last user of it is
  // gone.
  close(static_cast<int>(fd));
  return 0;
}

// Adds the reference that the caller takes over with the raw pointer. Without it the object could
// be destroyed as soon as the local CefRefPtr ends. Null passes through.
template <class T>
T* handOver(CefRefPtr<T> p) {
  T* raw = p.get();
  if (raw) raw->AddRef();
  return raw;
}

CefRefPtr<ContextImpl> creationContext() {
  ContextImpl* c = currentContext();
  return c && c->IsValid() ? CefRefPtr<ContextImpl>(c) : nullptr;
}

// Uses up the caller's reference to the value on every path, also when there is no valid context
// and null is returned.
CefV8Value* wrapNew(JSCValue* value) {
  CefRefPtr<ContextImpl> context = creationContext();
  if (!context || !value) {
    if (value) g_object_unref(value);
    return nullptr;
  }
  CefRefPtr<CefV8Value> out(new ValueImpl(context, value));
  g_object_unref(value);
  return handOver(out);
}

JSCContext* creationJsc() {
  ContextImpl* c = currentContext();
  return c && c->IsValid() ? c->jsc() : nullptr;
}

}  // namespace
}  // namespace lumora::cefstandin

using namespace lumora::cefstandin;

#define CEF_EXPORT extern "C" __attribute__((visibility("default")))

// Returns -1 for a command line without a type, which is the browser process and carries on, and 0
// at once for types other than "renderer". The type is read before the application's hook, so the
// hook cannot change which branch is taken, but the channel's switch is looked up after it.
CEF_EXPORT int cef_port_execute_process(int argc, char** argv, CefApp* app) {
  CefRefPtr<CefApp> application(app);
  CefRefPtr<CommandLineImpl> commandLine(new CommandLineImpl(argc, argv));
  const std::string type = commandLine->GetSwitchValue("type").ToString();
  if (application) application->OnBeforeCommandLineProcessing(type, commandLine);
  recordSwitches(type, *commandLine);
  if (type.empty()) return -1;
  if (type != "renderer") return 0;
  return runRenderer(commandLine->GetSwitchValue(lumora::cefwire::kIpcSwitch).ToString(),
                     application);
}

CEF_EXPORT bool cef_port_register_extension(const CefString* name, const CefString* code,
                                            CefV8Handler* handler) {
  // Works only between the start and the end of runRenderer(); outside it there is no list to
  // register with.
  if (!gRenderer || !name || !code) return false;
  return gRenderer->registerExtension(name->ToString(), code->ToString(), handler);
}

CEF_EXPORT CefV8Context* cef_port_current_context() {
  return handOver(CefRefPtr<CefV8Context>(currentContext()));
}

CEF_EXPORT CefV8Value* cef_port_create_undefined() {
  JSCContext* jsc = creationJsc();
  return jsc ? wrapNew(jsc_value_new_undefined(jsc)) : nullptr;
}
CEF_EXPORT CefV8Value* cef_port_create_null() {
  JSCContext* jsc = creationJsc();
  return jsc ? wrapNew(jsc_value_new_null(jsc)) : nullptr;
}
CEF_EXPORT CefV8Value* cef_port_create_bool(bool value) {
  JSCContext* jsc = creationJsc();
  return jsc ? wrapNew(jsc_value_new_boolean(jsc, value)) : nullptr;
}
CEF_EXPORT CefV8Value* cef_port_create_int(int32_t value) {
  JSCContext* jsc = creationJsc();
  return jsc ? wrapNew(jsc_value_new_number(jsc, value)) : nullptr;
}
CEF_EXPORT CefV8Value* cef_port_create_double(double value) {
  JSCContext* jsc = creationJsc();
  return jsc ? wrapNew(jsc_value_new_number(jsc, value)) : nullptr;
}
CEF_EXPORT CefV8Value* cef_port_create_string(const CefString* value) {
  JSCContext* jsc = creationJsc();
  if (!jsc || !value) return nullptr;
  const std::string text = value->ToString();
  // The length is passed along, so a text with a zero character inside is not cut short there.
  GBytes* bytes = g_bytes_new(text.data(), text.size());
  JSCValue* string = jsc_value_new_string_from_bytes(jsc, bytes);
  g_bytes_unref(bytes);
  return wrapNew(string);
}
CEF_EXPORT CefV8Value* cef_port_create_array(int length) {
  JSCContext* jsc = creationJsc();
  if (!jsc || length < 0) return nullptr;
  // The array is created empty and then given its length, so its elements read as undefined until
  // they are set.
  JSCValue* array = jsc_value_new_array(jsc, G_TYPE_NONE);
  JSCValue* n = jsc_value_new_number(jsc, length);
  jsc_value_object_set_property(array, "length", n);
  g_object_unref(n);
  return wrapNew(array);
}

CEF_EXPORT CefListValue* cef_port_create_list() {
  return handOver(CefRefPtr<CefListValue>(new ListValueImpl()));
}
CEF_EXPORT CefDictionaryValue* cef_port_create_dictionary() {
  return handOver(CefRefPtr<CefDictionaryValue>(new DictionaryValueImpl()));
}
CEF_EXPORT CefProcessMessage* cef_port_create_process_message(const CefString* name) {
  if (!name) return nullptr;
  return handOver(CefRefPtr<CefProcessMessage>(new ProcessMessageImpl(name->ToString())));
}

CEF_EXPORT bool cef_port_currently_on(int thread) {
  return thread == TID_RENDERER && tasks().onThread();
}
CEF_EXPORT bool cef_port_post_task(int thread, CefTask* task, int64_t delay_ms) {
  // Takes a reference first, so a task that is refused and has no other owner is freed instead of
  // leaking.
  CefRefPtr<CefTask> keep(task);
  // A negative delay counts as 0; otherwise such a task would be due in the past and overtake
  // those posted before it.
  return thread == TID_RENDERER && tasks().post(keep, delay_ms < 0 ? 0 : delay_ms);
}
