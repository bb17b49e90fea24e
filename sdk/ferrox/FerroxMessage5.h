#pragma once
// The suite-message library of the message bus, FerroxMessage5.dylib: a
// dispatcher per process that owns one end point (the client name and
// version given to SetConfig), sends suite messages to other end points and
// hands received ones to its listener on a thread of its own.

#include <cstddef>
#include <cstdint>
#include <string>

#define FERROX_API __attribute__((visibility("default")))

namespace zarvo::ferrox::api5 {

class FERROX_API EndPoint {
 public:
  EndPoint();
  EndPoint(const char* appId, const char* appVersion);
  EndPoint(const EndPoint& other);
  EndPoint& operator=(const EndPoint& other);
  ~EndPoint();

  // Sizes count the terminating zero; the buffers hold at least that much.
  size_t GetAppIdSize() const;
  void GetAppId(char* buffer) const;
  size_t GetAppVersionSize() const;
  void GetAppVersion(char* buffer) const;

 private:
  std::string appId_;
  std::string appVersion_;
};

class FERROX_API FerroxMessage {
 public:
  explicit FerroxMessage(const char* type);
  virtual ~FerroxMessage();
  size_t GetTypeSize() const;  // with the terminating zero
  void GetType(char* buffer) const;

 private:
  std::string type_;
};

class FERROX_API SuiteMessage : public FerroxMessage {
 public:
  explicit SuiteMessage(const char* type);
  ~SuiteMessage() override;
  void SetSource(const EndPoint& source);
  void SetDestination(const EndPoint& destination);
  const EndPoint& GetSource() const;
  const EndPoint& GetDestination() const;
  bool HasDestination() const;
  void SetPayload(const char* payload);
  size_t GetPayloadSize() const;  // with the terminating zero; 0 when none was set
  void GetPayload(char* buffer) const;

 private:
  EndPoint source_;
  EndPoint destination_;
  bool hasDestination_ = false;
  std::string payload_;
  bool hasPayload_ = false;
};

class FERROX_API IFerroxMessageListener {
 public:
  virtual ~IFerroxMessageListener();
  virtual void Receive(const FerroxMessage& message) = 0;
};

// Results of the dispatcher's operations.
inline constexpr int32_t kFerroxOk = 0;
inline constexpr int32_t kFerroxNotConfigured = 1;  // GetInstance before SetConfig
inline constexpr int32_t kFerroxUnavailable = 2;    // the bus folder is unusable
inline constexpr int32_t kFerroxNameTaken = 3;      // another live process holds the end point
inline constexpr int32_t kFerroxUnreachable = 4;    // no such end point, or it did not take it
inline constexpr int32_t kFerroxBadMessage = 5;     // no destination, or not a suite message

class FERROX_API IFerroxMessageDispatcher {
 public:
  static void SetConfig(const char* clientName, const char* clientVersion);
  // The process's dispatcher, made on the first call; 0 on success.
  static int32_t GetInstance(IFerroxMessageDispatcher** dispatcher);
  static void ReleaseInstance();

  virtual int32_t SendMessage(const FerroxMessage& message) = 0;
  // One listener; a later registration replaces it, null removes it.
  virtual int32_t RegisterMessageListener(IFerroxMessageListener* listener) = 0;
  virtual EndPoint GetOwnEndPoint() const = 0;
  virtual bool TestConnection() = 0;
  // The reachable end points, the caller releases the list.
  virtual int32_t GetReachableEndPoints(EndPoint** endPoints, size_t* count) = 0;
  virtual void ReleaseEndPoints(EndPoint* endPoints) = 0;

 protected:
  virtual ~IFerroxMessageDispatcher();
};

}  // namespace zarvo::ferrox::api5
