# Statistics over interleaved benchmark rounds, for the bench scripts' awk programs: the median and
# the spread (lowest, highest) of an array a[1..n].
function median(a, n,   b, i, j, t) {
  for (i = 1; i <= n; i++) b[i] = a[i]
  for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (b[j] < b[i]) { t = b[i]; b[i] = b[j]; b[j] = t }
  return n % 2 ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2
}
function lowest(a, n,   i, m) { m = a[1]; for (i = 2; i <= n; i++) if (a[i] < m) m = a[i]; return m }
function highest(a, n,   i, m) { m = a[1]; for (i = 2; i <= n; i++) if (a[i] > m) m = a[i]; return m }
