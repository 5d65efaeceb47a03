# The workstation's commands. `make test` on a fresh machine installs what is needed, builds both programs
# and the interface pages, and runs every test.

PRESET ?= dev
JOBS ?= $(shell nproc)
UI := ui

.PHONY: all deps build test cxx-build cxx-test ui-deps ui-build ui-test bench bench-http bench-ui bench-day bench-camera bench-start bench-update bench-soak bench-capture bench-page bench-plate bench-push fuzz demo stress-bridge clean

all: build

deps:
	scripts/install-deps
	@if [ -f $(UI)/package.json ]; then cd $(UI) && npm ci --no-audit --no-fund; fi

# The release pages, and the demo build that `make demo` and its test embed.
ui-build:
	@if [ -f $(UI)/package.json ]; then cd $(UI) && npm run build && npm run build:demo; fi

# The end-to-end suite drives the agent built by the same preset.
ui-test:
	@if [ -f $(UI)/package.json ]; then cd $(UI) && KESTO_AGENT_BIN=$(CURDIR)/build/$(PRESET)/agent/main/kesto-baskool-agent npm test; fi

cxx-build:
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

cxx-test: cxx-build
	ctest --preset $(PRESET) -j $(JOBS)

# The desktop program embeds the interface's build output, so the pages are built first.
build: deps ui-build cxx-build

test: build
	ctest --preset $(PRESET) -j $(JOBS)
	$(MAKE) ui-test

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target agent_bench
	build/release/agent/agent_bench --benchmark_counters_tabular=true
	$(MAKE) bench-http
	$(MAKE) bench-ui
	$(MAKE) bench-receipt
	$(MAKE) bench-start
	$(MAKE) bench-update

# The agent's "/live" with the scale live under wrk, interleaved with nginx serving the same bytes, three
# runs each: requests per second, CPU per request and cores used by each server, and the ratios.
bench-http:
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target kesto-baskool-agent
	desktop/tests/window/own_network.sh agent/bench/live_load.sh build/release/agent/main/kesto-baskool-agent

# A first weighing captured through the ticket service into Chromium's IndexedDB holding 10,000 tickets,
# and queues of PUSH_SIZES tickets pushed to the fake cloud on loopback (three runs of each). With
# BENCH_STORED=N every queue is pushed from a database of N tickets, the rest of them already sent.
PUSH_SIZES ?= 1000 10000
bench-ui:
	cd $(UI) && npm run bench
	cd $(UI) && npm run bench:push -- $(PUSH_SIZES)

# The desktop program's cold start to its login page drawn, beside a blank page in the same WebKitGTK, in
# the CI preset's optimised test build (release builds run no probe); medians of BENCH_RUNS starts.
BENCH_RUNS ?= 9
bench-start: deps ui-build
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS) --target velmora-baskool desktop_blank_page
	desktop/tests/window/own_network.sh desktop/tests/commands/with-keyring.sh node desktop/bench/start_bench.mjs \
	  --program build/ci/desktop/velmora-baskool --blank build/ci/desktop/bench/desktop_blank_page \
	  --runs $(BENCH_RUNS) --out build/ci/bench-start

# The weighing page in the CI preset's optimised test build (release builds run no probe), with the
# indicator simulator at 10 Hz sending a new weight in every frame and then one weight all the time: CPU
# (% of a core) and PSS of the program, its web and network processes and the agent over PAGE_SECONDS,
# then animation-frame intervals and the page's longest task, beside a blank page in the same WebKitGTK;
# PAGE_RUNS runs of each. PAGE_ARGS passes more options (e.g. --theme dark --shots, or --only constant
# for the idle cost alone).
PAGE_RUNS ?= 3
PAGE_SECONDS ?= 30
PAGE_ARGS ?=
bench-page: deps ui-build
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS) --target velmora-baskool desktop_blank_page kesto-baskool-agent
	desktop/tests/window/own_network.sh desktop/tests/commands/with-keyring.sh node desktop/bench/weighing_page_bench.mjs \
	  --program build/ci/desktop/velmora-baskool --blank build/ci/desktop/bench/desktop_blank_page \
	  --runs $(PAGE_RUNS) --seconds $(PAGE_SECONDS) --out build/ci/bench-page $(PAGE_ARGS)

# An 80 mm roll receipt of a two-weighing ticket drawn into its ESC/POS raster in the real program's
# WebKitGTK: the first one after the raster path was readied as the weighing page does it (target
# 100 ms), then 50 times after 4 more warm-up runs: median and p95 (target median 100 ms). Probes run
# only in test builds, so this uses the preset's build (dev unless PRESET says otherwise), not release.
# In a network of its own, so that the agent's fixed port is never shared with another run.
bench-receipt: deps ui-build
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS) --target velmora-baskool
	desktop/tests/window/own_network.sh node desktop/bench/receipt_raster.mjs build/$(PRESET)/desktop/velmora-baskool

# The updater's answer to installing a signed package of 5,000 and of 20,000 one-byte files (the most a
# package may hold) from a loopback https server, with the time per file and the peak memory.
bench-update:
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target desktop_update_bench
	build/release/desktop/bench/desktop_update_bench

# A busy shift in the real program for SOAK_MINUTES (demo mode, in a network of its own): a truck weighed
# through the keys every 30 s, a camera plate with a ~300 KB picture every 15 s, each receipt to a private
# raw queue; the program's own process's RSS and PSS sampled every minute, the lowest per 5 minutes and the
# slope reported. Probes run only in test builds, so this uses the preset's build.
SOAK_MINUTES ?= 30
bench-soak: deps ui-build
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS) --target velmora-baskool kesto-baskool-agent
	desktop/tests/window/own_network.sh desktop/tests/commands/with-keyring.sh node desktop/bench/shift_soak.mjs \
	  --program build/$(PRESET)/desktop/velmora-baskool --minutes $(SOAK_MINUTES) --out build/$(PRESET)/bench-soak

# F2 to the first weight stored and drawn on the weighing page of the real program (software drawing under
# Xvfb, in a network of its own), with 10,000 stored tickets and 20 in the yard: CAPTURE_WEIGHINGS presses
# of F2 by xdotool, each timed from the keydown; median and p95 (targets 50 and 100 ms) and every sample.
# Probes run only in test builds, so this uses the preset's build.
CAPTURE_WEIGHINGS ?= 30
bench-capture: deps ui-build
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS) --target velmora-baskool kesto-baskool-agent
	desktop/tests/window/own_network.sh desktop/tests/commands/with-keyring.sh node desktop/bench/capture_keys.mjs \
	  --program build/$(PRESET)/desktop/velmora-baskool --weighings $(CAPTURE_WEIGHINGS) --out build/$(PRESET)/bench-capture

# The outbox pushed by the real program's own synchronisation to the fake cloud, in the CI preset's
# optimised test build (release builds run no probe): PUSH_RUNS starts for each of PUSH_SIZES queued
# tickets, from the first push's arrival to no waiting row, and how the medians grow with the queue. With
# PUSH_STORED=N every queue is pushed from a database of N tickets, the rest of them already sent.
PUSH_RUNS ?= 3
PUSH_STORED ?= 0
bench-push: deps ui-build
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS) --target velmora-baskool kesto-baskool-agent
	desktop/tests/window/own_network.sh node desktop/bench/push_program.mjs \
	  --program build/ci/desktop/velmora-baskool --sizes $(shell echo $(PUSH_SIZES) | tr ' ' ',') --runs $(PUSH_RUNS) \
	  --stored $(PUSH_STORED) --out build/ci/bench-push

# A camera's plate from its push to the weighing page of the real program, in the CI preset's optimised
# test build (release builds run no probe), in a network of its own: PLATE_RUNS starts of the program, each
# with PLATE_COUNT plates pushed as a Hikvision camera sends them, at irregular gaps so that they fall at
# every phase of the page's "/live" poll; push to "/live" and push to the plate drawn on the page, with
# median, p95, max and how many took longer than the poll and 50 ms. Results in build/ci/bench-plate.
PLATE_RUNS ?= 3
PLATE_COUNT ?= 30
bench-plate: deps ui-build
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS) --target velmora-baskool kesto-baskool-agent
	desktop/tests/window/own_network.sh node desktop/bench/plate_latency.mjs --program build/ci/desktop/velmora-baskool \
	  --runs $(PLATE_RUNS) --plates $(PLATE_COUNT) --out build/ci/bench-plate

# The agent's parsers under libFuzzer with ASan and UBSan (clang-14), each for FUZZ_SECONDS, FUZZ_JOBS at a
# time; any crash, leak or sanitizer report fails.
FUZZ_SECONDS ?= 60
fuzz:
	scripts/install-deps
	FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) scripts/fuzz

# The agent's CPU and memory over 60 s with the indicator simulator at 10 Hz and "/live" polled 4 times a
# second, as on an operator's PC all day.
bench-day:
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target kesto-baskool-agent
	desktop/tests/window/own_network.sh agent/bench/day_load.sh build/release/agent/main/kesto-baskool-agent 60

# The agent's CPU and memory over 20 s while the polled camera answers every poll, once a second, with
# 1-byte chunks without end (in a network of its own).
bench-camera:
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target kesto-baskool-agent agent_hostile_camera
	agent/bench/hostile_camera_load.sh build/release/agent/main/kesto-baskool-agent \
	  build/release/agent/agent_hostile_camera 20 1000

# The command bridge under stress: STRESS_RUNS starts of the test build with its real pages, each leaving
# bridge calls in flight across reloads, an idle pause and SIGKILLs of its web process, then closing
# its window; any crash, core (read with gdb) or hang is reported. STRESS_LOAD=N runs `stress-ng --cpu N`
# beside it. Results in build/$(PRESET)/stress-bridge.
STRESS_RUNS ?= 5
STRESS_LOAD ?= 0
stress-bridge: deps ui-build
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS) --target velmora-baskool
	desktop/tests/window/own_network.sh desktop/tests/commands/with-keyring.sh node desktop/tests/real-program/stress-bridge.mjs \
	  --program build/$(PRESET)/desktop/velmora-baskool --runs $(STRESS_RUNS) --load $(STRESS_LOAD) \
	  --out build/$(PRESET)/stress-bridge

# The whole workstation: the fake accounting server with its seeded companies and users, the indicator and
# camera simulators, and the demo build of the desktop program, which starts the agent; see the README.
demo:
	scripts/install-deps
	scripts/demo

clean:
	rm -rf build
