#!/usr/bin/perl
# Prints a table as Perl XBase reads it, in dbftool dump's form (see
# python_dbf_read.py); text is decoded from the code page given (XBase
# gives raw bytes).
use strict;
use warnings;
use Encode qw(decode encode);
use XBase;

my ($file, $codepage) = @ARGV;
$codepage ||= "cp1252";
my $t = XBase->new($file) or die XBase->errstr;
my @names = $t->field_names;
my @types = map { $t->field_type($_) } @names;
sub csv { my $s = shift; return $s =~ /[",\r\n]/ ? '"' . ($s =~ s/"/""/gr) . '"' : $s; }
sub cell {
    my ($type, $v) = @_;
    return "" unless defined $v;
    if ($type eq "L") { return $v ? "T" : "F"; }
    if ($type eq "D") { return $v =~ /^(\d{4})(\d\d)(\d\d)$/ ? "$1-$2-$3" : ""; }
    if ($type eq "N" || $type eq "F" || $type eq "B" || $type eq "Y") { return $v =~ /\S/ ? sprintf("%.15g", $v) : ""; }
    # FoxPro integers come unsigned, date-times as seconds since 1970 (the
    # Julian day 0 of a blank one far before).
    if ($type eq "I") { return sprintf("%d", $v >= 2**31 ? $v - 2**32 : $v); }
    if ($type eq "T") {
        return "" if $v <= -210866803200;
        my @t = gmtime($v);
        return sprintf("%04d-%02d-%02d %02d:%02d:%02d", $t[5] + 1900, $t[4] + 1, @t[3, 2, 1, 0]);
    }
    my $s = encode("UTF-8", decode($codepage, $v));
    $s =~ s/ +$//;
    return $s;
}
binmode STDOUT;
print join(",", "_DELETED", @names), "\r\n";
for my $i (0 .. $t->last_record) {
    my ($deleted, @r) = $t->get_record($i);
    print join(",", $deleted ? "*" : "", map { csv(cell($types[$_], $r[$_])) } 0 .. $#r), "\r\n";
}
