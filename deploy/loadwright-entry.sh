#!/bin/sh
# The image's entry point. Arguments are loadwright's console options, to which --headless is
# added (a pod has no display); a subcommand as the first argument runs as given instead:
#   merge FILE... [--json OUT]   loadwright merge, which takes no --headless
#   vanehub-sim ARGS...          the simulated server, for a test inside the cluster
case "${1:-}" in
  merge) exec loadwright "$@" ;;
  vanehub-sim)
    shift
    exec vanehub-sim "$@"
    ;;
  *) exec loadwright --headless "$@" ;;
esac
