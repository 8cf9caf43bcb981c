# Set-up and everyday commands. `make run` and `make test` install whatever is missing first.
#   make run              install, build what it runs, run the main job
#   make test             install, build everything, run every test
#   make test SANITIZE=1  the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   make test TSAN=1      the tests of the service and the client engine with ThreadSanitizer (build-tsan/)
#   JOBS=N, TEST_JOBS=N   build jobs (default: the cores), tests run at once (default: more than the cores)
#   make bench            run the benchmarks for their figures (make test runs each once in its smoke mode)
#   make fuzz             build the fuzz targets with clang (build-fuzz/), run each FUZZ_SECONDS (default 60)
#   DEBUG_INFO=lines      (with any of them) line tables only (-g1), as CI builds: a third less compile time

yes    = $(filter 1 yes on ON true,$(1))
PRESET := $(if $(call yes,$(TSAN)),tsan,$(if $(call yes,$(SANITIZE)),sanitize,default))
JOBS   ?= $(shell nproc)
# Most tests spend their time waiting on a peer, a time-out or a window, not computing: the suite runs more tests at
# once than there are cores (twice as many below 4 cores, 4 more from 4 up), which nearly halves its time on 2 cores.
TEST_JOBS ?= $(shell j=$(JOBS); echo $$(( j < 4 ? 2 * j : j + 4 )))
# Passed on only when given, so that a build folder keeps what it was configured with.
DEBUG_INFO ?=
# What `make run` starts or names in what it prints: the two programs (with the client's link under the name
# lanternd starts it by), the sibling stand-ins, the relay stand-in, the client stand-in and ws-invoke.
RUN_TARGETS := lanternd cargohold sibling-standins relay-standin cargohold-standin ws-invoke

.PHONY: all deps configure build build-run test run bench fuzz clean

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake --preset $(PRESET) $(if $(DEBUG_INFO),-DLANTERN_DEBUG_INFO=$(DEBUG_INFO))

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

build-run: configure
	cmake --build --preset $(PRESET) -j $(JOBS) --target $(RUN_TARGETS)

ifeq ($(PRESET),tsan)
# Every process of the run writes its reports to build-tsan/tsan-reports/, those that a test started included, whose
# exit status the test may not see: the run fails when one is there.
test: build
	rm -rf build-tsan/tsan-reports && mkdir -p build-tsan/tsan-reports
	ctest --preset tsan -j $(JOBS); status=$$?; \
	if [ -n "$$(ls build-tsan/tsan-reports)" ]; then head -n 60 build-tsan/tsan-reports/*; \
	    echo "ThreadSanitizer reports in build-tsan/tsan-reports/"; exit 1; fi; exit $$status
else
test: build
	ctest --preset $(PRESET) -j $(TEST_JOBS)
endif

# The script watches make itself: a SIGINT sent to make's process alone (not to its terminal's group) reaches
# no recipe, and make would wait for the script for ever.
run: build-run
	exec bash scripts/run-main $(PRESET)

bench: build
	bash bench/run-all $(PRESET)

fuzz: deps
	FUZZ_SECONDS=$(or $(FUZZ_SECONDS),60) JOBS=$(JOBS) DEBUG_INFO=$(DEBUG_INFO) bash scripts/fuzz

clean:
	rm -rf build build-sanitize build-tsan build-fuzz
