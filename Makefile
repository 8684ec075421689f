# The two commands of the README, plus a few conveniences for developers.
# Every target first runs the dependency bootstrap, which is a quick no-op once the machine has it all.

PRESET ?= default
JOBS ?= $(shell nproc)
BUILD_DIR := build/$(PRESET)
DEPS_PREFIX = $(shell scripts/bootstrap-deps --prefix)
# ccache (when present) shares objects between clones of the tree: paths below it are hashed relative.
export CCACHE_BASEDIR ?= $(CURDIR)
export CCACHE_NOHASHDIR ?= 1

.PHONY: all run test build bootstrap configure asan-test fuzz bench bench-report clean

all: build

bootstrap:
	@scripts/bootstrap-deps

# Configuring needs only the staged prefix: the build finishes SDL3's library beside the project's
# own compile, and the packages only the programs and tests run with install meanwhile. Running
# anything waits for them (a plain bootstrap-deps).
configure:
	@scripts/bootstrap-deps --stage
	@cmake --preset $(PRESET) -DTESSIVANE_DEPS_PREFIX=$(DEPS_PREFIX) >/dev/null

build: configure
	@cmake --build --preset $(PRESET) -j $(JOBS)

# The demo disc booted from the reset vector through HomeBIOS, in a window; ARGS adds options.
ARGS ?=
run: build
	@scripts/bootstrap-deps
	$(BUILD_DIR)/host/tessivane \
		--game $(BUILD_DIR)/host/demo/demo.game.toml \
		--disc $(BUILD_DIR)/host/demo/demo.cue $(ARGS)

test: build
	@scripts/bootstrap-deps
	@scripts/run-tests $(PRESET) $(JOBS)

asan-test:
	@$(MAKE) --no-print-directory test PRESET=asan

# The fuzz targets alone, under libFuzzer and the sanitizers (clang), each from its seeds for
# TV_FUZZ_SECONDS (docs/testing.md).
fuzz:
	@scripts/bootstrap-deps  # the compiler (clang) and its fuzzer runtime are among the run packages
	@$(MAKE) --no-print-directory configure PRESET=fuzz
	@cmake --build --preset fuzz -j $(JOBS)
	@ctest --preset fuzz -j $(JOBS)

bench: build
	@for b in $$(find $(BUILD_DIR) -name '*_bench' -type f -perm -u+x); do echo "== $$b"; $$b; done

# The headline figures, each beside its goal, in one table (scripts/bench-report).
bench-report: build
	@scripts/bench-report $(BUILD_DIR)

clean:
	rm -rf build
