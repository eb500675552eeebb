// Reached from beside it at the top.
#pragma once
