# Set-up and everyday commands. `make run` and `make test` install whatever is missing first.
#   make run              install, build, run the main job
#   make test             install, build, run every test
#   make test SANITIZE=1  the same with AddressSanitizer and UndefinedBehaviorSanitizer
#   make bench            run the benchmarks for their figures (make test runs each once in its smoke mode)
#   make fuzz             build the fuzz targets with clang (build-fuzz/), run each FUZZ_SECONDS (default 60)

PRESET := $(if $(filter 1 yes on ON true,$(SANITIZE)),sanitize,default)
JOBS   ?= $(shell nproc)

.PHONY: all deps configure build test run bench fuzz clean

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET) -j $(JOBS)

run: build
	bash scripts/run-main $(PRESET)

bench: build
	bash bench/run-all $(PRESET)

fuzz: deps
	FUZZ_SECONDS=$(or $(FUZZ_SECONDS),60) bash scripts/fuzz

clean:
	rm -rf build build-sanitize build-fuzz
