#!/bin/sh
# The texts users see live in the messages headers (one per library, named *_messages.h): a `throw`, or a
# call of a function that never returns (declared [[noreturn]], such as the raise helpers), must not carry
# a string literal anywhere else in the libraries and the tool. Comments are ignored; a literal in the
# arguments of the thrown object or of the helper call is a failure, wherever it sits in the expression.
# Usage: messages_test.sh SOURCE_DIR
set -eu
ROOT=$1
FOLDERS="platform color gif setup tools"

cd "$ROOT"
present=""
for folder in $FOLDERS; do [ -d "$folder" ] && present="$present $folder"; done
# shellcheck disable=SC2086
files=$(find $present -type f \( -name '*.cpp' -o -name '*.h' \) ! -name '*_messages.h' | sort)
[ -n "$files" ] || { echo "FAILED: no source files under $ROOT"; exit 1; }

# shellcheck disable=SC2086
exec perl -e '
use strict;
use warnings;

# The code of a file with its comments blanked out (newlines kept, so that line numbers stay); string
# and character literals stay as they are.
sub code_of {
  my ($text) = @_;
  my $out = "";
  my $n = length $text;
  my $i = 0;
  while ($i < $n) {
    my $c = substr($text, $i, 1);
    my $two = substr($text, $i, 2);
    if ($two eq "//") {
      my $end = index($text, "\n", $i);
      $end = $n if $end < 0;
      $i = $end;
    } elsif ($two eq "/*") {
      my $end = index($text, "*/", $i + 2);
      $end = $end < 0 ? $n : $end + 2;
      my $skipped = substr($text, $i, $end - $i);
      $out .= "\n" x ($skipped =~ tr/\n//);
      $i = $end;
    } elsif ($c eq "\x27" && $i > 0 && substr($text, $i - 1, 1) =~ /[0-9A-Fa-f]/) {
      $out .= $c;  # a digit separator, as in 100\x27000
      $i++;
    } elsif ($c eq "\"" || $c eq "\x27") {
      # A raw string R"(...)" is taken up to its closing delimiter.
      if ($c eq "\"" && $i > 0 && substr($text, $i - 1, 1) eq "R" &&
          substr($text, $i) =~ /^"([^(\s]*)\(/) {
        my $close = ")" . $1 . "\"";
        my $end = index($text, $close, $i);
        $end = $end < 0 ? $n : $end + length $close;
        $out .= substr($text, $i, $end - $i);
        $i = $end;
        next;
      }
      my $j = $i + 1;
      while ($j < $n) {
        my $d = substr($text, $j, 1);
        if ($d eq "\\") { $j += 2; next; }
        last if $d eq $c || $d eq "\n";
        $j++;
      }
      $out .= substr($text, $i, $j + 1 - $i);
      $i = $j + 1;
    } else {
      $out .= $c;
      $i++;
    }
  }
  return $out;
}

# From position at (just after "throw" or after the opening parenthesis of a call), the text up to the
# end of the expression: the first ";" outside brackets, or the bracket that closes an open one.
sub expression_at {
  my ($code, $at, $depth) = @_;
  my $n = length $code;
  my $i = $at;
  while ($i < $n) {
    my $c = substr($code, $i, 1);
    if ($c eq "\"" || $c eq "\x27") {
      my $j = $i + 1;
      while ($j < $n) {
        my $d = substr($code, $j, 1);
        if ($d eq "\\") { $j += 2; next; }
        last if $d eq $c || $d eq "\n";
        $j++;
      }
      $i = $j + 1;
      next;
    }
    if ($c =~ /[(\[{]/) { $depth++; }
    elsif ($c =~ /[)\]}]/) { $depth--; last if $depth < 0 || ($depth == 0 && $_[3]); }
    elsif ($c eq ";" && $depth <= 0) { last; }
    $i++;
  }
  return substr($code, $at, $i - $at);
}

my %code;
my %noreturn;
for my $file (@ARGV) {
  open my $fh, "<", $file or die "$file: $!";
  local $/;
  my $text = <$fh>;
  close $fh;
  $code{$file} = code_of($text);
  # [[noreturn]] [inline|static] TYPE NAME(  ... the helpers that raise.
  while ($code{$file} =~ /\[\[noreturn\]\]\s*(?:(?:inline|static)\s+)*[\w:<>]+\s+(\w+)\s*\(/g) {
    $noreturn{$1} = 1;
  }
}
my $helpers = join "|", sort keys %noreturn;
my $status = 0;
for my $file (@ARGV) {
  my $code = $code{$file};
  # The code with the insides of its literals blanked: what is searched for throws and calls (a word
  # inside a text is no throw), while the expressions are taken from the code itself.
  (my $bare = $code) =~ s/((?<![0-9A-Fa-f])\x27(?:[^\x27\\\n]|\\.)*\x27|"(?:[^"\\\n]|\\.)*")/substr($1, 0, 1) . (" " x (length($1) - 2)) . substr($1, -1)/ge;
  my @sites;
  while ($bare =~ /\bthrow\b/g) {
    push @sites, [pos($bare), expression_at($code, pos($bare), 0, 0)];
  }
  if ($helpers ne "") {
    while ($bare =~ /(?<![\w:.>])(?:$helpers)\s*\(/g) {
      my $start = pos($bare);
      # Skip the declarations and definitions of the helpers themselves.
      next if substr($bare, 0, $start) =~ /\[\[noreturn\]\][^;{}]*$/;
      push @sites, [$start, expression_at($code, $start, 1, 1)];
    }
  }
  for my $site (sort { $a->[0] <=> $b->[0] } @sites) {
    my ($at, $expression) = @$site;
    next unless $expression =~ /"/;
    my $line = 1 + (substr($code, 0, $at) =~ tr/\n//);
    (my $shown = $expression) =~ s/\s+/ /g;
    $shown =~ s/^ //;
    print "FAILED: $file:$line: a text outside the messages headers: $shown\n";
    $status = 1;
  }
}
print "every thrown text lives in a messages header\n" if $status == 0;
exit $status;
' $files
