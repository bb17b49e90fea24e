# Tasks per second and enqueue-to-run latency of the analytics serial queues
# against boost asio strands on a thread_pool of the same size.
lumora_benchmark(serial_queue SOURCES ${CMAKE_CURRENT_LIST_DIR}/SerialQueueBench.cpp
                 LIBS lumora_meridot_core Boost::headers Threads::Threads)

# Events drained per second by one event line to the simulator over https,
# against a libcurl loop of the same gzip bodies and against one that gzips
# each batch text itself before posting it; and one batch of 50 built and
# compressed, against zlib in this process.
find_package(CURL REQUIRED)
lumora_benchmark(pipeline SOURCES ${CMAKE_CURRENT_LIST_DIR}/PipelineBench.cpp
                 LIBS lumora_meridot_pipeline lumora_meridot_http lumora_testing_meridot
                      lumora_testing_net lumora_services_sim lumora_testing CURL::libcurl ZLIB::ZLIB)

# meridot_ingest_submitEvent's latency for 2 KiB events, batched and
# encrypted, while the simulator holds every post for 2 s, against encrypting
# and pushing the same texts straight into an event store.
lumora_benchmark(ingest_submit SOURCES ${CMAKE_CURRENT_LIST_DIR}/IngestSubmitBench.cpp
                 LIBS lumora_meridot_bridge lumora_meridot_api lumora_meridot_instance
                      lumora_meridot_event lumora_meridot_core lumora_services_sim
                      lumora_testing_net lumora_testing)
