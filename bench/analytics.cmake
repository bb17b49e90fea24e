# Tasks per second and enqueue-to-run latency of the analytics serial queues
# against boost asio strands on a thread_pool of the same size.
lumora_benchmark(serial_queue SOURCES ${CMAKE_CURRENT_LIST_DIR}/SerialQueueBench.cpp
                 LIBS lumora_meridot_core Boost::headers Threads::Threads)
